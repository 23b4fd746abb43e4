// The kernel cache: in-memory records, binaries and check files on disk,
// rebuilds on stale or damaged files, program texts in the binary's identity,
// build failures, and programs built from source files.
#include "device/KernelManager.h"
#include "device/Launcher.h"

#include "device_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

namespace fs = std::filesystem;
using device_test::BuildCounter;
using device_test::TempDir;
using DeviceCLPtr = std::unique_ptr<nexo::DeviceCL, void (*)(nexo::Device*)>;

std::string program(int value)
{
    return "__kernel void value(__global uint* out) { out[0] = " + std::to_string(value) + "u; }\n";
}

std::vector<unsigned char> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector, which the callers' size and emptiness
    // checks then catch.
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    // Truncating first means a shorter write leaves no tail of the earlier contents behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Decodes the eight-byte check file as a little-endian integer; for example, the bytes
// {1,2,3,4,0,0,0,0} give 0x04030201. A wrong size is reported, but whatever bytes exist are still
// folded in.
uint64_t checkValue(const std::string& binaryPath)
{
    std::vector<unsigned char> check = readBytes(binaryPath + ".check");
    EXPECT_EQ(check.size(), 8u);
    uint64_t v = 0;
    // The `i-- > 0` form tests before decrementing, so the body sees indices size-1 down to 0 and
    // the unsigned counter is never used after wrapping.
    for (size_t i = check.size(); i-- > 0;)
        v = (v << 8) | check[i];
    return v;
}

// Sets a file's modification time to now + offset seconds.
void setModified(const std::string& path, long offsetSeconds)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    // utimes takes the access time first and the modification time second, and both are shifted by
    // the same offset.
    struct timeval times[2] = {now, now};
    times[0].tv_sec += offsetSeconds;
    times[1].tv_sec += offsetSeconds;
    // An ASSERT inside this void helper only returns from the helper, so the calling test carries
    // on after a failure here.
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Each test gets a fresh temporary cache directory and a device whose build notifications are
// counted in counter. SetUp points the cache at dir before creating the device.
class DeviceKernelCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path().empty());
        nexo::setKernelCacheDir(dir.path().c_str());
        device = newDevice(counter);
    }

    // The device is built from the given counter's config, so started and finished count only that
    // device's builds. EXPECT is used because ASSERT cannot appear in a function that returns a
    // value.
    DeviceCLPtr newDevice(BuildCounter& c)
    {
        DeviceCLPtr d = device_test::makeDeviceCL(c.config());
        EXPECT_TRUE(d && d->isValid());
        return d;
    }

    // The defaults cover most tests: one program text, no dependency files, cacheKernel true and
    // the file name "cachetest". The text pointer stays valid because text outlives the call.
    nexo::Kernel* get(nexo::DeviceCL& d, const std::string& text, const char* options = "-D CACHE_TEST",
                      bool cacheKernel = true, const char* fileName = "cachetest")
    {
        const char* texts[] = {text.c_str()};
        return d.getKernel(fileName, "value", options, texts, 1, nullptr, 0, cacheKernel);
    }

    // Runs a "value" kernel and returns what it wrote.
    cl_uint run(nexo::DeviceCL& d, nexo::Kernel* kernel)
    {
        nexo::Buffer<char> out(&d, sizeof(cl_uint));
        nexo::Launcher launcher(&d, kernel);
        nexo::BufferArgument arg{&out, 0};
        EXPECT_EQ(launcher.setBuffers(&arg, 1), CL_SUCCESS);
        EXPECT_EQ(launcher.launch2D(1, 1, 1, 1), CL_SUCCESS);
        cl_uint value = 0;
        // CL_TRUE makes the read blocking, so value already holds the kernel's result when the
        // call returns, and stays 0 if the read fails.
        EXPECT_EQ(nexo::cl().clEnqueueReadBuffer(d.m_commandQueue, out.clMem(), CL_TRUE, 0, sizeof(value), &value, 0,
                                                 nullptr, nullptr),
                  CL_SUCCESS);
        return value;
    }

    // Binary files in the cache directory (full paths, sorted); fails the test
    // on any file that is neither a binary nor a check file.
    std::vector<std::string> binaries()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            // The length test excludes a name that is exactly ".bin". A ".bin.check" name does not
            // end in ".bin", so each file is counted as one kind only.
            const bool bin = name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0;
            const bool check = name.size() > 10 && name.compare(name.size() - 10, 10, ".bin.check") == 0;
            EXPECT_TRUE(bin || check) << "unexpected file " << name;
            if (bin) {
                found.push_back(entry.path().string());
                // Every binary must have its companion check file next to it.
                EXPECT_TRUE(fs::exists(entry.path().string() + ".check")) << name;
            }
        }
        // Sorting gives a stable order, so tests can index files[0] and files[1]
        // deterministically.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Field 3 of a binary's name: the program identity checksum.
    static std::string identity(const std::string& path)
    {
        const std::string name = fs::path(path).filename().string();
        // For "prog-1a2b3c4d.v.10404...", start points just after the '-', and the substring runs
        // up to ".v.", giving "1a2b3c4d".
        const size_t start = name.find('-') + 1;
        return name.substr(start, name.find(".v.") - start);
    }

    TempDir dir;
    BuildCounter counter;
    // This member starts empty but already carries the device deleter; SetUp fills it.
    DeviceCLPtr device{nullptr, nexo::deleteDevice};
};

TEST_F(DeviceKernelCache, TheSameRequestReturnsTheSameRecordWithoutTouchingTheDisk)
{
    nexo::Kernel* first = get(*device, program(7));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->kernel, nullptr);
    EXPECT_STREQ(first->name, "value");
    EXPECT_EQ(counter.started, 1);
    EXPECT_EQ(counter.finished, 1);
    ASSERT_EQ(binaries().size(), 1u);

    // Take the files away and point the cache somewhere that does not exist:
    // a lookup that went to the disk would rebuild, recreate or mkdir.
    fs::remove_all(dir.path());
    const std::string elsewhere = dir.path() + "-elsewhere";
    nexo::setKernelCacheDir(elsewhere.c_str());
    nexo::Kernel* second = get(*device, program(7));
    // The same pointer comes back because the in-memory key (see key() below) does not include the
    // cache directory.
    EXPECT_EQ(second, first);
    EXPECT_EQ(counter.started, 1);
    EXPECT_FALSE(fs::exists(dir.path()));
    EXPECT_FALSE(fs::exists(elsewhere));
    EXPECT_EQ(device->m_kernels->size(), 1u);
    EXPECT_EQ(run(*device, second), 7u);
}

TEST_F(DeviceKernelCache, OtherOptionsBuildAgainIntoAFileWithAnotherIdentity)
{
    nexo::Kernel* a = get(*device, program(1), "-D CHOICE=1");
    // Only the options differ, so this is a separate key and a second compile.
    nexo::Kernel* b = get(*device, program(1), "-D CHOICE=2");
    ASSERT_TRUE(a && b && a->kernel && b->kernel);
    EXPECT_NE(a, b);
    EXPECT_EQ(counter.started, 2);
    std::vector<std::string> files = binaries();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(identity(files[0]), identity(files[1]));
    // The identity is always eight characters because cachedBinaryPath formats it with %08x.
    EXPECT_EQ(identity(files[0]).size(), 8u);
    // Everything else in the two names is the same.
    std::string rest0 = files[0], rest1 = files[1];
    // Removing each identity from its own full path leaves equal strings, so the options changed
    // only that one field of the name.
    rest0.erase(rest0.find(identity(files[0])), 8);
    rest1.erase(rest1.find(identity(files[1])), 8);
    EXPECT_EQ(rest0, rest1);
}

TEST_F(DeviceKernelCache, AnotherDeviceLoadsTheBinaryWithoutCompiling)
{
    ASSERT_NE(get(*device, program(5))->kernel, nullptr);
    ASSERT_EQ(counter.started, 1);
    const std::string path = binaries().at(0);
    const std::vector<unsigned char> bytes = readBytes(path);
    EXPECT_FALSE(bytes.empty());
    // The check file holds the checksum of exactly the binary's bytes.
    EXPECT_EQ(checkValue(path), nexo::checksum(bytes.data(), bytes.size()));

    BuildCounter second;
    DeviceCLPtr other = newDevice(second);
    nexo::Kernel* loaded = get(*other, program(5));
    ASSERT_NE(loaded->kernel, nullptr);
    // Zero compiles on the second device shows its kernel came from the binary on disk.
    EXPECT_EQ(second.started, 0);
    EXPECT_EQ(run(*other, loaded), 5u);
    // Loading leaves the file untouched, and no second binary appears.
    EXPECT_EQ(readBytes(path), bytes);
    EXPECT_EQ(binaries().size(), 1u);
}

TEST_F(DeviceKernelCache, WithoutCacheKernelTheRecordIsReplacedByAFreshBuild)
{
    nexo::Kernel* first = get(*device, program(3));
    ASSERT_NE(first->kernel, nullptr);
    // Passing false for cacheKernel skips both the in-memory record and the file, forcing a
    // compile.
    nexo::Kernel* rebuilt = get(*device, program(3), "-D CACHE_TEST", false);
    ASSERT_NE(rebuilt, nullptr);
    ASSERT_NE(rebuilt->kernel, nullptr);
    EXPECT_EQ(counter.started, 2); // the binary on disk was not used
    // The count stays at one, so the fresh build replaced the old record rather than adding
    // another.
    EXPECT_EQ(device->m_kernels->size(), 1u);
    EXPECT_EQ(run(*device, rebuilt), 3u);
}

// ZeroCheck writes the value that a failed build leaves. WrongCheck stores a check that disagrees
// with the binary. CorruptBinary changes the binary under an unchanged check. ForeignBinary has
// bytes and check that agree, so only loading by the run time can reject it.
enum class Damage { ZeroCheck, WrongCheck, CorruptBinary, ForeignBinary };

class DeviceKernelCacheDamage : public DeviceKernelCache, public ::testing::WithParamInterface<Damage> {};

TEST_P(DeviceKernelCacheDamage, RebuildsAndRewritesBothFiles)
{
    ASSERT_NE(get(*device, program(9))->kernel, nullptr);
    const std::string path = binaries().at(0);
    const std::vector<unsigned char> good = readBytes(path);
    std::vector<unsigned char> bad = good;
    switch (GetParam()) {
    case Damage::ZeroCheck:
        writeBytes(path + ".check", std::vector<unsigned char>(8, 0));
        break;
    case Damage::WrongCheck:
        writeBytes(path + ".check", {1, 2, 3, 4, 0, 0, 0, 0});
        break;
    case Damage::CorruptBinary:
        // Flipping bits in one middle byte changes the checksum while the check file still holds
        // the old one.
        bad[bad.size() / 2] ^= 0x5a;
        writeBytes(path, bad);
        break;
    case Damage::ForeignBinary: {
        // Intact as far as the check file knows, but nothing the run time can use.
        bad.assign(64, 'x');
        writeBytes(path, bad);
        const uint64_t sum = nexo::checksum(bad.data(), bad.size());
        std::vector<unsigned char> check(8);
        // The checksum is stored low byte first, the same order that checkValue reads.
        for (int i = 0; i < 8; ++i)
            check[i] = static_cast<unsigned char>(sum >> (8 * i));
        writeBytes(path + ".check", check);
        break;
    }
    }

    // A reader that has the old files open while they are rewritten.
    const std::vector<unsigned char> before = readBytes(path);
    const std::vector<unsigned char> checkBefore = readBytes(path + ".check");
    // These streams are opened before the rebuild but read only after it. If the files were
    // truncated and rewritten in place, they would see new or partial contents instead of the old
    // bytes.
    std::ifstream heldBinary(path, std::ios::binary);
    std::ifstream heldCheck(path + ".check", std::ios::binary);

    BuildCounter second;
    DeviceCLPtr other = newDevice(second);
    // Stdout is captured so the test can see whether the checksum mismatch message was printed.
    testing::internal::CaptureStdout();
    nexo::Kernel* kernel = get(*other, program(9));
    const std::string printed = testing::internal::GetCapturedStdout();

    // New files were put in place: the open reader still sees the whole old contents.
    EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(heldBinary), {}), before);
    EXPECT_EQ(std::vector<unsigned char>(std::istreambuf_iterator<char>(heldCheck), {}), checkBefore);
    ASSERT_NE(kernel->kernel, nullptr);
    EXPECT_EQ(second.started, 1);
    EXPECT_EQ(run(*other, kernel), 9u);
    // The message is expected only when the check file and the binary disagree. ZeroCheck and
    // ForeignBinary must be rejected without printing it.
    const bool mismatch = GetParam() == Damage::WrongCheck || GetParam() == Damage::CorruptBinary;
    EXPECT_EQ(printed.find("nexo::checksum doesn't match") != std::string::npos, mismatch) << printed;

    // Both files were written again and agree.
    const std::vector<unsigned char> rewritten = readBytes(path);
    EXPECT_FALSE(rewritten.empty());
    // A successful rebuild writes a nonzero check value matching the new bytes, unlike the zero
    // left by a failed build.
    EXPECT_NE(checkValue(path), 0u);
    EXPECT_EQ(checkValue(path), nexo::checksum(rewritten.data(), rewritten.size()));
    // In the two binary cases, the rewritten binary must differ from the planted bytes. In the
    // check-file cases the binary may legitimately equal the old one, so it is not compared.
    if (GetParam() == Damage::CorruptBinary || GetParam() == Damage::ForeignBinary) {
        EXPECT_NE(rewritten, bad);
    }
    // The rebuild reuses the same name, so there is still exactly one binary.
    EXPECT_EQ(binaries().size(), 1u);
}

std::string damageName(const ::testing::TestParamInfo<Damage>& info)
{
    static const char* const names[] = {"ZeroCheck", "WrongCheck", "CorruptBinary", "ForeignBinary"};
    // The array is indexed by the enum value, so its order must follow the declaration order of
    // Damage.
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Files, DeviceKernelCacheDamage,
                         ::testing::Values(Damage::ZeroCheck, Damage::WrongCheck, Damage::CorruptBinary,
                                           Damage::ForeignBinary),
                         damageName);

TEST_F(DeviceKernelCache, AChangedProgramTextNeverMeetsTheOldBinary)
{
    // Same file name, kernel name and options; only the generated text differs.
    ASSERT_EQ(run(*device, get(*device, program(7))), 7u);
    const std::string oldPath = binaries().at(0);

    BuildCounter second;
    DeviceCLPtr other = newDevice(second);
    // The file name, kernel name and options are all the same, yet a fresh device compiles,
    // because the program text is part of the binary's identity.
    nexo::Kernel* changed = get(*other, program(8));
    EXPECT_EQ(second.started, 1);
    EXPECT_EQ(run(*other, changed), 8u);
    std::vector<std::string> files = binaries();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(identity(files[0]), identity(files[1]));

    // The old text still finds its own binary.
    BuildCounter third;
    DeviceCLPtr again = newDevice(third);
    // A third device asking for the old text loads the old binary with no compile, so the new
    // build did not overwrite it.
    EXPECT_EQ(run(*again, get(*again, program(7))), 7u);
    EXPECT_EQ(third.started, 0);
    EXPECT_TRUE(fs::exists(oldPath));
}

TEST_F(DeviceKernelCache, ACompileErrorCachesANullKernelAndPrintsTheLog)
{
    const std::string broken = "__kernel void value(__global uint* out) { out[0] = undeclared_name; }\n";
    testing::internal::CaptureStdout();
    nexo::Kernel* kernel = get(*device, broken);
    const std::string printed = testing::internal::GetCapturedStdout();
    // A failed build still returns a record, with a null kernel, rather than nullptr.
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(kernel->kernel, nullptr);
    EXPECT_NE(printed.find("undeclared_name"), std::string::npos) << printed;
    EXPECT_EQ(counter.started, 1);
    EXPECT_EQ(counter.finished, 1);

    // Cached as it is: no second compile in this device.
    EXPECT_EQ(get(*device, broken), kernel);
    EXPECT_EQ(counter.started, 1);

    // The failed build leaves a check value of 0, so nothing is ever loaded from it.
    const std::string path = binaries().at(0);
    EXPECT_EQ(checkValue(path), 0u);
    BuildCounter second;
    DeviceCLPtr other = newDevice(second);
    testing::internal::CaptureStdout();
    // The other device finds a check value of 0, ignores the file and compiles again.
    EXPECT_EQ(get(*other, broken)->kernel, nullptr);
    // The capture is ended and discarded only to balance the CaptureStdout call above.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(second.started, 1);
}

TEST_F(DeviceKernelCache, BinaryNamesFollowTheirFormatAndStayInTheCacheDirectory)
{
    // apiVersion is written into the name as hex digits: 0x10404 becomes "10404".
    device->apiVersion = 0x10404;
    // Slashes and backslashes in the device and driver strings become '_' in the file name, while
    // spaces and dots are kept, so "../drv/2" cannot leave the cache directory.
    std::snprintf(device->deviceName, sizeof(device->deviceName), "%s", "Dev/Name\\X 1");
    std::snprintf(device->driverVersion, sizeof(device->driverVersion), "%s", "../drv/2");
    nexo::KernelManager& cache = *device->m_kernels;

    const std::string file = "some\\dir/sub/prog";
    const std::string options = "-D A";
    char id[16];
    // The identity here is the checksum of the file name followed by the options; only "prog", the
    // part after the last separator, starts the file name.
    std::snprintf(id, sizeof(id), "%08x", nexo::checksum((file + options).c_str()));
    const std::string path = cache.cachedBinaryPath(file.c_str(), options);
    EXPECT_EQ(path, dir.path() + "/prog-" + id + ".v.10404.Dev_Name_X 1..._drv_2_64.bin");
    EXPECT_EQ(fs::path(path).parent_path().string(), dir.path());

    // Program texts are part of the identity.
    const char* texts[] = {"text one", "text two"};
    // The texts are appended after the options in the order given, so their contents change the
    // identity.
    std::snprintf(id, sizeof(id), "%08x", nexo::checksum((file + options + texts[0] + texts[1]).c_str()));
    EXPECT_EQ(cache.cachedBinaryPath(file.c_str(), options, texts, 2),
              dir.path() + "/prog-" + id + ".v.10404.Dev_Name_X 1..._drv_2_64.bin");

    // A null file name gives an empty leading part and "0x0" in place of the eight-digit identity.
    EXPECT_EQ(cache.cachedBinaryPath(nullptr, options), dir.path() + "/-0x0.v.10404.Dev_Name_X 1..._drv_2_64.bin");
}

TEST_F(DeviceKernelCache, KeysUseTheCallersOptionsAndTheDeviceAddsItsOwn)
{
    nexo::KernelManager& cache = *device->m_kernels;
    const std::string context =
        std::to_string(int32_t(uint32_t(reinterpret_cast<uintptr_t>(device->m_context))));
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", nexo::checksum("-D A"));
    // Next come the file name, ".cl", the kernel name, and the options' checksum in unpadded hex;
    // null options add nothing.
    EXPECT_EQ(cache.key("dir/prog", "kern", "-D A"), context + "dir/prog.clkern" + hex);
    EXPECT_EQ(cache.key("dir/prog", "kern", nullptr), context + "dir/prog.clkern");

    // finalOptions turns null options into the include option, and passes non-null options through
    // unchanged.
    EXPECT_EQ(cache.finalOptions(nullptr), " -I ..\\..\\");
    EXPECT_EQ(cache.finalOptions("-D A"), "-D A");
    device->vendor = nexo::VENDOR_NVIDIA;
    // For this vendor the device appends its own optimisation flag to either form.
    EXPECT_EQ(cache.finalOptions("-D A"), "-D A -cl-nv-opt-level=2");
    EXPECT_EQ(cache.finalOptions(nullptr), " -I ..\\..\\ -cl-nv-opt-level=2");
    // The key is unchanged after the vendor switch, because it hashes the caller's options, not
    // the final ones.
    EXPECT_EQ(cache.key("dir/prog", "kern", "-D A"), context + "dir/prog.clkern" + hex);
}

TEST(DeviceChecksum, IsJenkinsOneAtATimeOverSignedBytes)
{
    // An empty string and a null pointer with length 0 both hash to 0.
    EXPECT_EQ(nexo::checksum(""), 0u);
    EXPECT_EQ(nexo::checksum(nullptr, 0), 0u);
    EXPECT_EQ(nexo::checksum("a"), 0xca2e9442u);
    EXPECT_EQ(nexo::checksum("The quick brown fox jumps over the lazy dog"), 0x519e91f5u);
    const unsigned char high[] = {0xff};
    EXPECT_EQ(nexo::checksum(high, 1), 0xae65a494u); // 0xff counts as -1
    // Pieces hash like their concatenation.
    nexo::Checksum pieces;
    pieces.update("The quick brown ");
    pieces.update("fox jumps over the lazy dog");
    EXPECT_EQ(pieces.value(), 0x519e91f5u);
}

TEST(DeviceCacheDirectory, IsSetWithinItsBuffer)
{
    nexo::setKernelCacheDir("somewhere");
    EXPECT_STREQ(nexo::kernelCacheDir, "somewhere");
    const std::string longPath(400, 'x');
    nexo::setKernelCacheDir(longPath.c_str());
    // A 400-character path is cut to its first 255 characters.
    EXPECT_EQ(std::string(nexo::kernelCacheDir), longPath.substr(0, 255));
    // kernelCacheDir is shared global state, so it is reset to "cache" for whatever runs next.
    nexo::setKernelCacheDir("cache");
}

TEST(DeviceIsNewer, ComparesModificationSeconds)
{
    TempDir dir;
    const std::string binary = dir.path() + "/b.bin";
    const std::string source = dir.path() + "/s.cl";
    // The four cases: no binary gives false, binary without source gives true, equal seconds give
    // false, and a binary 10 s later gives true.
    EXPECT_FALSE(nexo::isNewer(binary.c_str(), source.c_str())); // no binary
    writeBytes(binary, {1});
    EXPECT_TRUE(nexo::isNewer(binary.c_str(), source.c_str())); // no source
    writeBytes(source, {1});
    setModified(source, 0);
    setModified(binary, -10);
    EXPECT_FALSE(nexo::isNewer(binary.c_str(), source.c_str()));
    setModified(binary, 0);
    EXPECT_FALSE(nexo::isNewer(binary.c_str(), source.c_str())); // same second is not newer
    setModified(binary, 10);
    EXPECT_TRUE(nexo::isNewer(binary.c_str(), source.c_str()));
}

class DeviceKernelCacheFiles : public DeviceKernelCache {
protected:
    void SetUp() override
    {
        DeviceKernelCache::SetUp();
        // The sources live in a separate TempDir from the cache, so binaries() sees only cache
        // files.
        base = sources.path() + "/fileprog";
        dependency = sources.path() + "/common.cl";
        writeBytes(base + ".cl", bytesOf(program(11)));
        writeBytes(dependency, {'/', '/', '\n'});
        // Both sources are backdated 100 s, so a binary written during the test counts as newer
        // than them.
        setModified(base + ".cl", -100);
        setModified(dependency, -100);
    }
    static std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
    nexo::Kernel* getFromFile(nexo::DeviceCL& d)
    {
        const char* deps[] = {dependency.c_str()};
        // Null texts with a count of 0 make getKernel read base + ".cl". The one dependency is
        // only compared by modification time.
        return d.getKernel(base.c_str(), "value", "-D FROM_FILE", nullptr, 0, deps, 1, true);
    }
    TempDir sources;
    std::string base, dependency;
};

TEST_F(DeviceKernelCacheFiles, BuildsFromTheSourceFileAndReusesItsBinaryUntilADependencyChanges)
{
    // Before any build there is neither a record nor a binary.
    EXPECT_FALSE(device->isKernelCached(base.c_str(), "value", "-D FROM_FILE"));
    nexo::Kernel* built = getFromFile(*device);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(run(*device, built), 11u);
    // The file build notifies around itself and around the compile inside it.
    EXPECT_EQ(counter.started, 2);
    EXPECT_EQ(counter.finished, 2);
    EXPECT_TRUE(device->isKernelCached(base.c_str(), "value", "-D FROM_FILE"));
    const std::string path = binaries().at(0);
    // The binary is named after the last part of the source path, "fileprog".
    EXPECT_EQ(fs::path(path).filename().string().rfind("fileprog-", 0), 0u);

    // A fresh device: the binary is newer than the source and dependency.
    BuildCounter second;
    DeviceCLPtr other = newDevice(second);
    // A fresh device has no record yet, so this true answer comes from the up-to-date binary on
    // disk.
    EXPECT_TRUE(other->isKernelCached(base.c_str(), "value", "-D FROM_FILE"));
    EXPECT_EQ(run(*other, getFromFile(*other)), 11u);
    EXPECT_EQ(second.started, 1); // only the file build's own notification
    EXPECT_EQ(second.finished, 1);

    // A dependency newer than the binary makes it stale.
    setModified(path, -50);
    setModified(dependency, 0);
    BuildCounter third;
    DeviceCLPtr again = newDevice(third);
    EXPECT_EQ(run(*again, getFromFile(*again)), 11u);
    EXPECT_EQ(third.started, 2);
}

TEST_F(DeviceKernelCacheFiles, AMissingSourceFileGivesNoKernelAndStoresNothing)
{
    // With no text given and no file to read, nothing is compiled.
    nexo::Kernel* none = device->getKernel((sources.path() + "/absent").c_str(), "value", nullptr, nullptr, 0,
                                           nullptr, 0, true);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(device->m_kernels->size(), 0u);
    // Balanced counts mean every started notification was matched by a finished one even on this
    // failure path.
    EXPECT_EQ(counter.started, counter.finished);
    EXPECT_TRUE(binaries().empty());
}

TEST_F(DeviceKernelCache, ProgramsFromMemoryAreCachedInMemoryOnly)
{
    EXPECT_FALSE(device->isKernelCached("cachetest", "value", "-D CACHE_TEST"));
    get(*device, program(2));
    EXPECT_TRUE(device->isKernelCached("cachetest", "value", "-D CACHE_TEST"));
    EXPECT_FALSE(device->isKernelCached("cachetest", "value", "-D OTHER"));
    // Their binaries are named after their texts, which this query does not know.
    DeviceCLPtr other = newDevice(counter);
    EXPECT_FALSE(other->isKernelCached("cachetest", "value", "-D CACHE_TEST"));
}

} // namespace
