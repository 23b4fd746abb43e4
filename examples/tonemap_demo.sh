#!/usr/bin/env bash
# Renders the built-in sample scene and runs tone mappers, colour filters, a
# fused chain and a denoiser on it, writing PNG and EXR results into one folder.
# Usage: examples/tonemap_demo.sh KELVIO_BINARY OUTPUT_DIR
set -euo pipefail
kelvio=$1
out=$2
mkdir -p "$out"
scene="$out/scene"

echo "Rendering the sample scene (512x512, 8 samples per pixel, 64-sample reference)..."
"$kelvio" sample "$scene" --size 512x512 --spp 8 --reference 64 > /dev/null
hdr="$scene/reference.exr"
noisy="$scene/color.exr"

run() {
  local output=$1
  shift
  "$kelvio" run "$hdr" "$out/$output" "$@" --time | sed 's/^/  /'
}

echo "Tone mapping the reference image:"
run reinhard.png      -f reinhard
run filmic.png        -f scale scalar=0.9 -f filmic cApplyToneMap=1 -f gamma cGamma=2.2
run exponential.png   -f exponential cExposure=0.5
run autolinear.png    -f autolinear -f gamma cGamma=2.2
run maxwhite.png      -f maxwhite -f gamma cGamma=2.2
run photolinear.png   -f photolinear exposure=0.3 -f gamma cGamma=2.2
run photo.png         -f photo exposure=0.5 vignette=0.6 saturation=0.6 -f gamma cGamma=2.2
run linear.png        -f linear cKey=1.4 -f gamma cGamma=2.2
run drago.png         -f drago avLum=0.3 maxLum=4
echo "Colour filters:"
run hue-shift.png     -f reinhard -f hue-saturation hue=40 saturation=1.3
run rec2020.png       -f colorspace srcColorSpace=1 dstColorSpace=3 -f reinhard
run remapped.exr      -f remap dstLo=0 dstHi=1
echo "The noisy 8-sample image, tone mapped the same way:"
"$kelvio" run "$noisy" "$out/noisy-reinhard.png" -f reinhard --time | sed 's/^/  /'

echo "Denoising the noisy image with its albedo, normals, depth and variance, then tone mapping:"
"$kelvio" run "$noisy" "$out/denoised-reinhard.png" -f eaw \
  normalsImg="$scene/normal.exr" depthImg="$scene/depth.exr" transImg="$scene/albedo.exr" colorVar="$scene/variance.exr" \
  rectSrc=0,0,511,511 rectDst=0,0,511,511 colorSigma=4 normalSigma=0.5 depthSigma=1 transSigma=1 \
  -f reinhard --time | sed 's/^/  /'

echo
echo "Results in $out:"
ls -1 "$out" | sed 's/^/  /'
