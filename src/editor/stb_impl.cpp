// The module's only copy of the stb_image decoder. It is built for JPEG alone:
// the panel picture is the one image the module decodes. Other files include
// <stb/stb_image.h> for the declarations only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
// The module keeps no thread-local storage (see the X error guard); the
// decoder's failure text is only read right after a failed call on the main
// thread, so a shared one is enough.
#define STBI_NO_THREAD_LOCALS
#include <stb/stb_image.h>
