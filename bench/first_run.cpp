// Runs one filter once in a fresh process and prints how long the first
// execution took (compilation or cache load included), in milliseconds.
// Usage: kelvio_first_run CACHE_DIR
#include "Kelvio.h"

#include <chrono>
#include <cstdio>
#include <vector>

// Exits 2 without a cache directory argument and 1 when the context cannot be created; otherwise
// it prints the time and exits 0 only if the execution returned KEL_SUCCESS.
int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    kel_context context = nullptr;
    if (kelCreateContext(KEL_API_VERSION, 0, 0, argv[1], &context) != KEL_SUCCESS)
        return 1;
    // A tightly packed 256 x 256 RGBA float image: depth 1, both pitches 0, so each row is 256 x
    // 16 = 4096 bytes.
    kel_image_desc desc = {256, 256, 1, 0, 0, 4, KEL_COMPONENT_TYPE_FLOAT32};
    kel_image in = nullptr, out = nullptr;
    std::vector<float> pixels(256 * 256 * 4, 0.5f);
    kelContextCreateImage(context, &desc, pixels.data(), &in);
    kelContextCreateImage(context, &desc, nullptr, &out);
    kel_image_filter filter = nullptr;
    kelContextCreateImageFilter(context, 49, &filter);
    kel_command_queue queue = nullptr;
    kelContextCreateCommandQueue(context, &queue);
    kelCommandQueueAttachImageFilter(queue, filter, in, out);
    // The clock starts after every object is created and attached, so only the execution is
    // measured; synchronising before reading it keeps any device work still running after the
    // execute call inside the time.
    auto start = std::chrono::steady_clock::now();
    kel_int status = kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr);
    kelSyncronizeQueue(queue);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%f\n", ms);
    kelObjectDelete(queue);
    kelObjectDelete(filter);
    kelObjectDelete(out);
    kelObjectDelete(in);
    kelObjectDelete(context);
    return status == KEL_SUCCESS ? 0 : 1;
}
