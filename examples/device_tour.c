/* A first look at the library: counts devices, creates a context, prints the
 * device, creates an image with pixels, maps it back, checks it and cleans up. */
#include "Kelvio.h"

#include <stdio.h>
#include <string.h>

/* Evaluates the call once; on any other status than KEL_SUCCESS it prints the call's source text
   with the status name and returns 1 from the enclosing function, so it only fits functions
   returning int. The do-while(0) makes it a single statement, safe after an unbraced if. */
#define CHECK(call)                                                                                        \
    do {                                                                                                   \
        kel_int status_ = (call);                                                                          \
        if (status_ != KEL_SUCCESS) {                                                                      \
            fprintf(stderr, "%s failed: %s\n", #call, kelGetErrorCodeString(status_));                     \
            return 1;                                                                                      \
        }                                                                                                  \
    } while (0)

int main(void)
{
    kel_uint count = 0;
    CHECK(kelGetDeviceCount(KEL_BACKEND_API_OPENCL, &count));
    printf("OpenCL devices: %u\n", count);
    /* With no device the program stops here, before trying to create a context. */
    if (count == 0) {
        fprintf(stderr, "no OpenCL device found\n");
        return 1;
    }

    kel_context context = NULL;
    /* OpenCL device 0 with a NULL cache path. */
    CHECK(kelCreateContext(KEL_API_VERSION, KEL_BACKEND_API_OPENCL, 0, NULL, &context));
    char name[128], vendor[128];
    CHECK(kelContextGetDeviceInfo(context, name, vendor));
    printf("Device 0: %s (%s)\n", name, vendor);

    enum { W = 64, H = 32 };
    /* Static storage keeps the 32768 bytes (64 x 32 x 4 floats x 4 bytes) outside main's stack
       frame. */
    static float pixels[W * H * 4];
    /* Each value is its index over the total, from 0 up to 8191/8192, so every element differs and
       a reordered row would fail the comparison. */
    for (int i = 0; i < W * H * 4; ++i)
        pixels[i] = (float)i / (W * H * 4);
    kel_image_desc desc = {W, H, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image image = NULL;
    CHECK(kelContextCreateImage(context, &desc, pixels, &image));

    void* mapped = NULL;
    CHECK(kelImageMap(image, KEL_MAP_READ, &mapped));
    /* Compares the whole array byte for byte, which relies on the image being tightly packed (row
       pitch 0 in the descriptor); the result is saved so the image can be unmapped before
       reporting. */
    int same = memcmp(mapped, pixels, sizeof(pixels)) == 0;
    CHECK(kelImageUnmap(image, mapped));
    printf("Image %dx%d RGBA float: pixels %s\n", W, H, same ? "match" : "DIFFER");

    CHECK(kelObjectDelete(image));
    CHECK(kelObjectDelete(context));
    /* The exit status follows the comparison, so a mismatch fails the run even though every call
       succeeded. */
    return same ? 0 : 1;
}
