/* Compiles every public header as C99 and makes two calls through the shared
 * library, so a C caller can build and link against it. */
#include "Kelvio.h"
#include "Kelvio_cl.h"
#include "Kelvio_directx12.h"
#include "Kelvio_gl.h"
#include "Kelvio_metal.h"

#include <stdio.h>
#include <string.h>

int main(void)
{
    kel_image_desc desc = {4, 4, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_context context = NULL;
    if (sizeof(desc) != 28) {
        fprintf(stderr, "kel_image_desc has %u bytes\n", (unsigned)sizeof(desc));
        return 1;
    }
    if (strcmp(kelGetErrorCodeString(KEL_ERROR_INVALID_CONTEXT), "KEL_ERROR_INVALID_CONTEXT") != 0)
        return 2;
    if (kelCreateContextFromMetalContext(KEL_API_VERSION, NULL, NULL, NULL, &context) != KEL_ERROR_UNSUPPORTED)
        return 3;
    return 0;
}
