// Per-pixel filters of the catalogue that share one program.

// Device arithmetic check: reads five values s[0..4] from the first row of the
// input and writes 1/s0, s1*s1, s2^2.5, ln(s3), exp(s4) to the output.
__kernel void MathTestKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    if (get_global_id(0) != 0 || get_global_id(1) != 0)
        return;
    float s[5];
    for (int i = 0; i < 5; ++i)
        s[i] = ReadPixel(srcBuffer, i, 0).x;
    float r[5] = {1.0f / s[0], s[1] * s[1], pow(s[2], 2.5f), log(s[3]), exp(s[4])};
    for (int i = 0; i < 5; ++i)
        WritePixel(dstBuffer, i, 0, (float4)(r[i]));
}
