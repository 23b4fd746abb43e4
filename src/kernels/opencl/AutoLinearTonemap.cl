// Kernels of the "AutoLinearTonemap" program.

// Linear exposure from the average luminance of the whole image: texel (0, 0)
// of sumBuffer holds the sum of all input pixels (a chain of reduce passes).
// avg = L(sum) / (width x height); RGB is scaled by 1.25 / avg * (118/255)^gamma,
// or left as it is when avg is not positive (a black image is copied). Alpha
// is kept. The statistic is evaluated in float, the pixel in the compute type;
// (118/255)^gamma is taken as exp2(gamma * log2(118/255)), whose logarithm of
// a constant folds at compile time, because a general power per work item
// dominated the pass.
__kernel void AutoLinearToneMappingKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer),
                                          srcBufferType(sumBuffer), float gamma)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const int2 size = GET_BUFFER_SIZE(dstBuffer);
    const float4 sum = ReadPixel(sumBuffer, 0, 0);
    const float average = dot(sum.xyz, convert_float3(LUMAWHITEPOINT)) / (float)size.x / (float)size.y;
    const float scale = average > 0.0f ? 1.25f / average * exp2(gamma * log2(118.0f / 255.0f)) : 1.0f;
    vec4 pixel = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    pixel.xyz *= (real)scale;
    WritePixelTyped(dstBuffer, coord.x, coord.y, pixel);
}
