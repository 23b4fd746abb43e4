// Kernels of the "Resample" program: ResampleKernel in one variant per
// INTERPOLATION_OPERATOR (0 nearest, 1 bilinear, 2 bicubic, 3 Lanczos).

#if INTERPOLATION_OPERATOR != 3

// Operators 0 to 2: output pixel (x, y) samples the source at
// (x, y) * (S - 1) / (D - 1) per axis (S source size, D destination size), so
// the corner pixels of both images line up. The position is split into its
// integer part and fraction in integer arithmetic: the exact quotient, free of
// the rounding of a float ratio that would make truncation jump to the
// neighbouring pixel (same-size resampling stays the identity). A destination
// of one pixel along an axis samples source position 0 on that axis.
__kernel void ResampleKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer))
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    const int2 srcSize = max((int2)(GET_BUFFER_SIZE(srcBuffer)), (int2)(1));
    const int2 dstSize = (int2)(GET_BUFFER_SIZE(dstBuffer));
    const long2 numerator = convert_long2(coord) * convert_long2(srcSize - 1);
    const long2 denominator = convert_long2(max(dstSize - 1, (int2)(1)));
    const int2 last = srcSize - 1;
    const int2 i = min(convert_int2(numerator / denominator), last);
    const float2 f = convert_float2(numerator % denominator) / convert_float2(denominator);
#if INTERPOLATION_OPERATOR == 0
    const vec4 result = ReadPixelTyped(srcBuffer, i.x, i.y);
#elif INTERPOLATION_OPERATOR == 1
    const int2 n = min(i + 1, last);
    const vec4 p1 = ReadPixelTyped(srcBuffer, i.x, i.y);
    const vec4 p2 = ReadPixelTyped(srcBuffer, n.x, i.y);
    const vec4 p3 = ReadPixelTyped(srcBuffer, i.x, n.y);
    const vec4 p4 = ReadPixelTyped(srcBuffer, n.x, n.y);
    const vec4 result = mix(mix(p1, p2, (real)f.x), mix(p3, p4, (real)f.x), (real)f.y);
#elif INTERPOLATION_OPERATOR == 2
    vec4 rows[4];
    for (int r = 0; r < 4; ++r) {
        const int y = clamp(i.y + r - 1, 0, last.y);
        const int x0 = max(i.x - 1, 0), x2 = min(i.x + 1, last.x), x3 = min(i.x + 2, last.x);
        rows[r] = CubicInterp(ReadPixelTyped(srcBuffer, x0, y), ReadPixelTyped(srcBuffer, i.x, y),
                              ReadPixelTyped(srcBuffer, x2, y), ReadPixelTyped(srcBuffer, x3, y), (real)f.x);
    }
    const vec4 result = CubicInterp(rows[0], rows[1], rows[2], rows[3], (real)f.y);
#else
#error Unknown interpolation operator
#endif
    WritePixelTyped(dstBuffer, coord.x, coord.y, result);
}

#else

// Operator 3, one pass of the Lanczos chain: resamples the rectangle rectSrc
// of srcBuffer into the rectangle rectDst of dstBuffer (inclusive corners).
// Output pixel g samples the source at g * ratio (ratio = source extent /
// destination extent, nudged up so exact multiples do not fall a phase
// short). The fraction of that position picks one of 32 phases of a 4-tap
// filter whose taps are the pixels at offsets -1, 0, +1 and +2 from its
// integer part (clamped into rectSrc): the horizontal table filters four rows,
// the vertical table combines them. LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL and
// _VERTICAL pick the tables by the scale ratio they were designed for (0 1:1,
// 1 5:4, 2 3:2, 3 2:1, 4 3:1); every row sums to 1 and phase 16 + p mirrors
// phase 16 - p.
__kernel void ResampleKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), uint4 rectSrc, uint4 rectDst)
{
    #define LANCZOS_FILTER_COEFFICIENTS_DEFAULT { \
        (float4)(0.0000000000f, 1.0000000000f, 0.0000000000f, 0.0000000000f), \
        (float4)(-0.0146636963f, 0.9976043701f, 0.0175323486f, -0.0004730225f), \
        (float4)(-0.0274658203f, 0.9906005859f, 0.0386962891f, -0.0018310547f), \
        (float4)(-0.0384979248f, 0.9792633057f, 0.0632171631f, -0.0039825439f), \
        (float4)(-0.0478515625f, 0.9638671875f, 0.0908203125f, -0.0068359375f), \
        (float4)(-0.0556182861f, 0.9446868896f, 0.1212310791f, -0.0102996826f), \
        (float4)(-0.0618896484f, 0.9219970703f, 0.1541748047f, -0.0142822266f), \
        (float4)(-0.0667572021f, 0.8960723877f, 0.1893768311f, -0.0186920166f), \
        (float4)(-0.0703125000f, 0.8671875000f, 0.2265625000f, -0.0234375000f), \
        (float4)(-0.0726470947f, 0.8356170654f, 0.2654571533f, -0.0284271240f), \
        (float4)(-0.0738525391f, 0.8016357422f, 0.3057861328f, -0.0335693359f), \
        (float4)(-0.0740203857f, 0.7655181885f, 0.3472747803f, -0.0387725830f), \
        (float4)(-0.0732421875f, 0.7275390625f, 0.3896484375f, -0.0439453125f), \
        (float4)(-0.0716094971f, 0.6879730225f, 0.4326324463f, -0.0489959717f), \
        (float4)(-0.0692138672f, 0.6470947266f, 0.4759521484f, -0.0538330078f), \
        (float4)(-0.0661468506f, 0.6051788330f, 0.5193328857f, -0.0583648682f), \
        (float4)(-0.0625000000f, 0.5625000000f, 0.5625000000f, -0.0625000000f), \
        (float4)(-0.0583648682f, 0.5193328857f, 0.6051788330f, -0.0661468506f), \
        (float4)(-0.0538330078f, 0.4759521484f, 0.6470947266f, -0.0692138672f), \
        (float4)(-0.0489959717f, 0.4326324463f, 0.6879730225f, -0.0716094971f), \
        (float4)(-0.0439453125f, 0.3896484375f, 0.7275390625f, -0.0732421875f), \
        (float4)(-0.0387725830f, 0.3472747803f, 0.7655181885f, -0.0740203857f), \
        (float4)(-0.0335693359f, 0.3057861328f, 0.8016357422f, -0.0738525391f), \
        (float4)(-0.0284271240f, 0.2654571533f, 0.8356170654f, -0.0726470947f), \
        (float4)(-0.0234375000f, 0.2265625000f, 0.8671875000f, -0.0703125000f), \
        (float4)(-0.0186920166f, 0.1893768311f, 0.8960723877f, -0.0667572021f), \
        (float4)(-0.0142822266f, 0.1541748047f, 0.9219970703f, -0.0618896484f), \
        (float4)(-0.0102996826f, 0.1212310791f, 0.9446868896f, -0.0556182861f), \
        (float4)(-0.0068359375f, 0.0908203125f, 0.9638671875f, -0.0478515625f), \
        (float4)(-0.0039825439f, 0.0632171631f, 0.9792633057f, -0.0384979248f), \
        (float4)(-0.0018310547f, 0.0386962891f, 0.9906005859f, -0.0274658203f), \
        (float4)(-0.0004730225f, 0.0175323486f, 0.9976043701f, -0.0146636963f) \
    }
    #define LANCZOS_FILTER_COEFFICIENTS_5_TO_4 { \
        (float4)(0.1400637348f, 0.7198725304f, 0.1400637348f, 0.0000000000f), \
        (float4)(0.1178340718f, 0.7189133854f, 0.1635548735f, -0.0003023306f), \
        (float4)(0.0976060875f, 0.7160866503f, 0.1874599253f, -0.0011526630f), \
        (float4)(0.0792947925f, 0.7114683752f, 0.2117028400f, -0.0024660077f), \
        (float4)(0.0628151977f, 0.7051346103f, 0.2362075675f, -0.0041573755f), \
        (float4)(0.0480823134f, 0.6971614057f, 0.2608980578f, -0.0061417769f), \
        (float4)(0.0350111506f, 0.6876248114f, 0.2856982606f, -0.0083342226f), \
        (float4)(0.0235167197f, 0.6766008776f, 0.3105321261f, -0.0106497234f), \
        (float4)(0.0135140314f, 0.6641656544f, 0.3353236039f, -0.0130032897f), \
        (float4)(0.0049180965f, 0.6503951918f, 0.3599966440f, -0.0153099323f), \
        (float4)(-0.0023560745f, 0.6353655400f, 0.3844751964f, -0.0174846619f), \
        (float4)(-0.0083934709f, 0.6191527491f, 0.4086832109f, -0.0194424890f), \
        (float4)(-0.0132790821f, 0.6018328692f, 0.4325446373f, -0.0210984244f), \
        (float4)(-0.0170978974f, 0.5834819503f, 0.4559834257f, -0.0223674787f), \
        (float4)(-0.0199349061f, 0.5641760427f, 0.4789235259f, -0.0231646625f), \
        (float4)(-0.0218750976f, 0.5439911963f, 0.5012888878f, -0.0234049865f), \
        (float4)(-0.0230034613f, 0.5230034613f, 0.5230034613f, -0.0230034613f), \
        (float4)(-0.0234049865f, 0.5012888878f, 0.5439911963f, -0.0218750976f), \
        (float4)(-0.0231646625f, 0.4789235259f, 0.5641760427f, -0.0199349061f), \
        (float4)(-0.0223674787f, 0.4559834257f, 0.5834819503f, -0.0170978974f), \
        (float4)(-0.0210984244f, 0.4325446373f, 0.6018328692f, -0.0132790821f), \
        (float4)(-0.0194424890f, 0.4086832109f, 0.6191527491f, -0.0083934709f), \
        (float4)(-0.0174846619f, 0.3844751964f, 0.6353655400f, -0.0023560745f), \
        (float4)(-0.0153099323f, 0.3599966440f, 0.6503951918f, 0.0049180965f), \
        (float4)(-0.0130032897f, 0.3353236039f, 0.6641656544f, 0.0135140314f), \
        (float4)(-0.0106497234f, 0.3105321261f, 0.6766008776f, 0.0235167197f), \
        (float4)(-0.0083342226f, 0.2856982606f, 0.6876248114f, 0.0350111506f), \
        (float4)(-0.0061417769f, 0.2608980578f, 0.6971614057f, 0.0480823134f), \
        (float4)(-0.0041573755f, 0.2362075675f, 0.7051346103f, 0.0628151977f), \
        (float4)(-0.0024660077f, 0.2117028400f, 0.7114683752f, 0.0792947925f), \
        (float4)(-0.0011526630f, 0.1874599253f, 0.7160866503f, 0.0976060875f), \
        (float4)(-0.0003023306f, 0.1635548735f, 0.7189133854f, 0.1178340718f) \
    }
    #define LANCZOS_FILTER_COEFFICIENTS_3_TO_2 { \
        (float4)(0.1700119259f, 0.6599761482f, 0.1700119259f, 0.0000000000f), \
        (float4)(0.1491227629f, 0.6592287227f, 0.1918189208f, -0.0001704064f), \
        (float4)(0.1298896839f, 0.6570211489f, 0.2137273822f, -0.0006382149f), \
        (float4)(0.1122475727f, 0.6534054805f, 0.2356852562f, -0.0013383093f), \
        (float4)(0.0961313130f, 0.6484337713f, 0.2576404891f, -0.0022055733f), \
        (float4)(0.0814757887f, 0.6421580753f, 0.2795410269f, -0.0031748908f), \
        (float4)(0.0682158835f, 0.6346304461f, 0.3013348160f, -0.0041811456f), \
        (float4)(0.0562864813f, 0.6259029378f, 0.3229698024f, -0.0051592214f), \
        (float4)(0.0456224658f, 0.6160276040f, 0.3443939323f, -0.0060440021f), \
        (float4)(0.0361587210f, 0.6050564987f, 0.3655551519f, -0.0067703715f), \
        (float4)(0.0278301304f, 0.5930416755f, 0.3864014073f, -0.0072732133f), \
        (float4)(0.0205715781f, 0.5800351885f, 0.4068806448f, -0.0074874113f), \
        (float4)(0.0143179476f, 0.5660890914f, 0.4269408104f, -0.0073478495f), \
        (float4)(0.0090041230f, 0.5512554380f, 0.4465298505f, -0.0067894114f), \
        (float4)(0.0045649879f, 0.5355862822f, 0.4655957110f, -0.0057469811f), \
        (float4)(0.0009354261f, 0.5191336777f, 0.4840863383f, -0.0041554422f), \
        (float4)(-0.0019496785f, 0.5019496785f, 0.5019496785f, -0.0019496785f), \
        (float4)(-0.0041554422f, 0.4840863383f, 0.5191336777f, 0.0009354261f), \
        (float4)(-0.0057469811f, 0.4655957110f, 0.5355862822f, 0.0045649879f), \
        (float4)(-0.0067894114f, 0.4465298505f, 0.5512554380f, 0.0090041230f), \
        (float4)(-0.0073478495f, 0.4269408104f, 0.5660890914f, 0.0143179476f), \
        (float4)(-0.0074874113f, 0.4068806448f, 0.5800351885f, 0.0205715781f), \
        (float4)(-0.0072732133f, 0.3864014073f, 0.5930416755f, 0.0278301304f), \
        (float4)(-0.0067703715f, 0.3655551519f, 0.6050564987f, 0.0361587210f), \
        (float4)(-0.0060440021f, 0.3443939323f, 0.6160276040f, 0.0456224658f), \
        (float4)(-0.0051592214f, 0.3229698024f, 0.6259029378f, 0.0562864813f), \
        (float4)(-0.0041811456f, 0.3013348160f, 0.6346304461f, 0.0682158835f), \
        (float4)(-0.0031748908f, 0.2795410269f, 0.6421580753f, 0.0814757887f), \
        (float4)(-0.0022055733f, 0.2576404891f, 0.6484337713f, 0.0961313130f), \
        (float4)(-0.0013383093f, 0.2356852562f, 0.6534054805f, 0.1122475727f), \
        (float4)(-0.0006382149f, 0.2137273822f, 0.6570211489f, 0.1298896839f), \
        (float4)(-0.0001704064f, 0.1918189208f, 0.6592287227f, 0.1491227629f) \
    }
    #define LANCZOS_FILTER_COEFFICIENTS_2_TO_1 { \
        (float4)(0.2503159845f, 0.4993680310f, 0.2503159845f, 0.0000000000f), \
        (float4)(0.2396271390f, 0.4989752252f, 0.2610012042f, 0.0003964316f), \
        (float4)(0.2288290677f, 0.4978161098f, 0.2717887067f, 0.0015661158f), \
        (float4)(0.2179511864f, 0.4959196380f, 0.2826495390f, 0.0034796366f), \
        (float4)(0.2070229111f, 0.4933147628f, 0.2935547480f, 0.0061075780f), \
        (float4)(0.1960736579f, 0.4900304373f, 0.3044753806f, 0.0094205242f), \
        (float4)(0.1851328425f, 0.4860956145f, 0.3153824838f, 0.0133890592f), \
        (float4)(0.1742298810f, 0.4815392476f, 0.3262471044f, 0.0179837670f), \
        (float4)(0.1633941894f, 0.4763902896f, 0.3370402893f, 0.0231752317f), \
        (float4)(0.1526551835f, 0.4706776936f, 0.3477330856f, 0.0289340373f), \
        (float4)(0.1420422793f, 0.4644304127f, 0.3582965400f, 0.0352307680f), \
        (float4)(0.1315848928f, 0.4576774000f, 0.3687016996f, 0.0420360076f), \
        (float4)(0.1213124399f, 0.4504476085f, 0.3789196113f, 0.0493203404f), \
        (float4)(0.1112543365f, 0.4427699914f, 0.3889213219f, 0.0570543503f), \
        (float4)(0.1014399987f, 0.4346735016f, 0.3986778784f, 0.0652086213f), \
        (float4)(0.0918988423f, 0.4261870924f, 0.4081603277f, 0.0737537377f), \
        (float4)(0.0826602833f, 0.4173397167f, 0.4173397167f, 0.0826602833f), \
        (float4)(0.0737537377f, 0.4081603277f, 0.4261870924f, 0.0918988423f), \
        (float4)(0.0652086213f, 0.3986778784f, 0.4346735016f, 0.1014399987f), \
        (float4)(0.0570543503f, 0.3889213219f, 0.4427699914f, 0.1112543365f), \
        (float4)(0.0493203404f, 0.3789196113f, 0.4504476085f, 0.1213124399f), \
        (float4)(0.0420360076f, 0.3687016996f, 0.4576774000f, 0.1315848928f), \
        (float4)(0.0352307680f, 0.3582965400f, 0.4644304127f, 0.1420422793f), \
        (float4)(0.0289340373f, 0.3477330856f, 0.4706776936f, 0.1526551835f), \
        (float4)(0.0231752317f, 0.3370402893f, 0.4763902896f, 0.1633941894f), \
        (float4)(0.0179837670f, 0.3262471044f, 0.4815392476f, 0.1742298810f), \
        (float4)(0.0133890592f, 0.3153824838f, 0.4860956145f, 0.1851328425f), \
        (float4)(0.0094205242f, 0.3044753806f, 0.4900304373f, 0.1960736579f), \
        (float4)(0.0061075780f, 0.2935547480f, 0.4933147628f, 0.2070229111f), \
        (float4)(0.0034796366f, 0.2826495390f, 0.4959196380f, 0.2179511864f), \
        (float4)(0.0015661158f, 0.2717887067f, 0.4978161098f, 0.2288290677f), \
        (float4)(0.0003964316f, 0.2610012042f, 0.4989752252f, 0.2396271390f) \
    }
    #define LANCZOS_FILTER_COEFFICIENTS_3_TO_1 { \
        (float4)(0.2800293113f, 0.4399413774f, 0.2800293113f, 0.0000000000f), \
        (float4)(0.2756960427f, 0.4395965150f, 0.2840180053f, 0.0006894370f), \
        (float4)(0.2702726597f, 0.4385862760f, 0.2884369899f, 0.0027040744f), \
        (float4)(0.2638396727f, 0.4369471827f, 0.2932497431f, 0.0059634016f), \
        (float4)(0.2564775923f, 0.4347157572f, 0.2984197424f, 0.0103869081f), \
        (float4)(0.2482669289f, 0.4319285218f, 0.3039104657f, 0.0158940835f), \
        (float4)(0.2392881931f, 0.4286219988f, 0.3096853908f, 0.0224044173f), \
        (float4)(0.2296218953f, 0.4248327104f, 0.3157079953f, 0.0298373990f), \
        (float4)(0.2193485460f, 0.4205971789f, 0.3219417570f, 0.0381125181f), \
        (float4)(0.2085486557f, 0.4159519264f, 0.3283501538f, 0.0471492640f), \
        (float4)(0.1973027349f, 0.4109334753f, 0.3348966633f, 0.0568671264f), \
        (float4)(0.1856912942f, 0.4055783478f, 0.3415447633f, 0.0671855947f), \
        (float4)(0.1737948439f, 0.3999230661f, 0.3482579316f, 0.0780241584f), \
        (float4)(0.1616938946f, 0.3940041525f, 0.3549996459f, 0.0893023070f), \
        (float4)(0.1494689568f, 0.3878581292f, 0.3617333840f, 0.1009395301f), \
        (float4)(0.1372005409f, 0.3815215184f, 0.3684226236f, 0.1128553171f), \
        (float4)(0.1249691575f, 0.3750308425f, 0.3750308425f, 0.1249691575f), \
        (float4)(0.1128553171f, 0.3684226236f, 0.3815215184f, 0.1372005409f), \
        (float4)(0.1009395301f, 0.3617333840f, 0.3878581292f, 0.1494689568f), \
        (float4)(0.0893023070f, 0.3549996459f, 0.3940041525f, 0.1616938946f), \
        (float4)(0.0780241584f, 0.3482579316f, 0.3999230661f, 0.1737948439f), \
        (float4)(0.0671855947f, 0.3415447633f, 0.4055783478f, 0.1856912942f), \
        (float4)(0.0568671264f, 0.3348966633f, 0.4109334753f, 0.1973027349f), \
        (float4)(0.0471492640f, 0.3283501538f, 0.4159519264f, 0.2085486557f), \
        (float4)(0.0381125181f, 0.3219417570f, 0.4205971789f, 0.2193485460f), \
        (float4)(0.0298373990f, 0.3157079953f, 0.4248327104f, 0.2296218953f), \
        (float4)(0.0224044173f, 0.3096853908f, 0.4286219988f, 0.2392881931f), \
        (float4)(0.0158940835f, 0.3039104657f, 0.4319285218f, 0.2482669289f), \
        (float4)(0.0103869081f, 0.2984197424f, 0.4347157572f, 0.2564775923f), \
        (float4)(0.0059634016f, 0.2932497431f, 0.4369471827f, 0.2638396727f), \
        (float4)(0.0027040744f, 0.2884369899f, 0.4385862760f, 0.2702726597f), \
        (float4)(0.0006894370f, 0.2840180053f, 0.4395965150f, 0.2756960427f) \
    }
#if LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL == 0
    __constant float4 horizontal[32] = LANCZOS_FILTER_COEFFICIENTS_DEFAULT;
#elif LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL == 1
    __constant float4 horizontal[32] = LANCZOS_FILTER_COEFFICIENTS_5_TO_4;
#elif LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL == 2
    __constant float4 horizontal[32] = LANCZOS_FILTER_COEFFICIENTS_3_TO_2;
#elif LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL == 3
    __constant float4 horizontal[32] = LANCZOS_FILTER_COEFFICIENTS_2_TO_1;
#elif LANCZOS_FILTER_COEFFICIENTS_HORIZONTAL == 4
    __constant float4 horizontal[32] = LANCZOS_FILTER_COEFFICIENTS_3_TO_1;
#else
#error Unknown Lanczos scaling ratio
#endif
#if LANCZOS_FILTER_COEFFICIENTS_VERTICAL == 0
    __constant float4 vertical[32] = LANCZOS_FILTER_COEFFICIENTS_DEFAULT;
#elif LANCZOS_FILTER_COEFFICIENTS_VERTICAL == 1
    __constant float4 vertical[32] = LANCZOS_FILTER_COEFFICIENTS_5_TO_4;
#elif LANCZOS_FILTER_COEFFICIENTS_VERTICAL == 2
    __constant float4 vertical[32] = LANCZOS_FILTER_COEFFICIENTS_3_TO_2;
#elif LANCZOS_FILTER_COEFFICIENTS_VERTICAL == 3
    __constant float4 vertical[32] = LANCZOS_FILTER_COEFFICIENTS_2_TO_1;
#elif LANCZOS_FILTER_COEFFICIENTS_VERTICAL == 4
    __constant float4 vertical[32] = LANCZOS_FILTER_COEFFICIENTS_3_TO_1;
#else
#error Unknown Lanczos scaling ratio
#endif
    const int4 src = convert_int4(rectSrc);
    const int4 dst = convert_int4(rectDst);
    const int2 srcSize = src.zw - src.xy + 1;
    const int2 dstSize = dst.zw - dst.xy + 1;
    int2 coord;
    GET_COORD_OR_RETURN(coord, dstSize);
    const float2 ratio = convert_float2(srcSize) / convert_float2(dstSize) + 0.00001f;
    const float2 position = convert_float2(coord) * ratio;
    const int2 phase = clamp(convert_int2((position - floor(position)) * 32.0f), (int2)(0), (int2)(31));
    const int2 start = convert_int2(position) - 1 + src.xy;
    const float4 h = horizontal[phase.x];
    const float4 v = vertical[phase.y];
    const float hw[4] = {h.x, h.y, h.z, h.w};
    const float vw[4] = {v.x, v.y, v.z, v.w};
    vec4 result = (vec4)((real)0);
    for (int r = 0; r < 4; ++r) {
        const int y = clamp(start.y + r, src.y, src.w);
        vec4 row = (vec4)((real)0);
        for (int t = 0; t < 4; ++t)
            row += (real)hw[t] * ReadPixelTyped(srcBuffer, clamp(start.x + t, src.x, src.z), y);
        result += (real)vw[r] * row;
    }
    WritePixelTyped(dstBuffer, coord.x + dst.x, coord.y + dst.y, result);
}

#endif
