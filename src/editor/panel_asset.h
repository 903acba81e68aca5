#pragma once

// The panel picture built into the module: a baseline JPEG of 2000 x 240 pixels,
// the resting face of the editor's upper band. The build generates these from
// assets/panel.jpg; decode with stbi_load_from_memory (<stb/stb_image.h>).
extern const unsigned char QRVPANEL_JPG[];
extern const unsigned int QRVPANEL_JPG_SIZE;
