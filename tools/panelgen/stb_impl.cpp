// The module's only copy of the stb_image decoder. It is built for JPEG alone:
// the panel picture is the one image the module decodes. Other files include
// <stb/stb_image.h> for the declarations only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
