#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    // capacity of user-visible name arrays, terminating NUL included
    CLAP_NAME_SIZE = 256,
    // capacity of module-path arrays (parameter modules), not file-system paths
    CLAP_PATH_SIZE = 1024,
};

#ifdef __cplusplus
}
#endif
