/*
 * Checks the machine facts that QYSystemInformation reads from files below a root folder, using
 * small made-up trees in temporary folders in place of the host's own. The machine name is the
 * exception: it comes from uname and so from the host itself. A source that is absent or cannot be
 * parsed gives an empty optional from the accessor and a null Value from valueForField. When a
 * test changes its files, it builds a new object to read them.
 */
#include "QYCrashAndUpdate/QYSystemInformation.h"
#include "platform/PropertyList.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/utsname.h>

namespace tw {
namespace {

using test::writeFileBytes;

// A root folder laid out like a small x86 machine.
class FakeRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Four processor entries give the CPU count. The family and clock speed stand only in the
        // first two, so the reader has to cope with entries that lack them.
        writeFileBytes(root_ / "proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\n"
                                               "model name\t: Some CPU\ncpu MHz\t\t: 2394.500\n\n"
                                               "processor\t: 1\ncpu family\t: 6\ncpu MHz\t\t: 2394.500\n\n"
                                               "processor\t: 2\n\nprocessor\t: 3\n");
        writeFileBytes(root_ / "proc/meminfo", "MemTotal:       16314820 kB\nMemFree:         1000 kB\n");
        writeFileBytes(root_ / "proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        writeFileBytes(root_ / "sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
        // In kHz, so 4700000 becomes 4700000000 Hz. It differs from the 2394.500 MHz in cpuinfo,
        // so the result shows which source was used.
        writeFileBytes(root_ / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
        writeFileBytes(root_ / "etc/os-release",
                       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian\"\n"
                       "VERSION_ID=\"12\"\nID=debian\n");
    }
    test::TempDir dir_;
    // Initialised from dir_, so it has to be declared after it.
    std::filesystem::path root_ = dir_.path();
};

TEST_F(FakeRootTest, EveryFieldFromItsSource) {
    QYSystemInformation info(root_);
    utsname names{};
    ASSERT_EQ(uname(&names), 0);
    // Compared with the host's own uname, since no file in the fake root supplies this field.
    EXPECT_EQ(info.machine(), std::string(names.machine));
    EXPECT_EQ(info.model(), "ThinkPad X1 Carbon");
    EXPECT_EQ(info.modelName(), std::nullopt);
    EXPECT_EQ(info.numberOfCPUs(), 4);
    // The file counts in units of 1024 bytes; the product, 16706375680, does not fit in 32 bits.
    EXPECT_EQ(info.physicalMemory(), 16314820LL * 1024);
    EXPECT_EQ(info.busFrequency(), std::nullopt);
    EXPECT_EQ(info.CPUFrequency(), 4700000000LL);
    EXPECT_EQ(info.CPUFamily(), 6);
    EXPECT_EQ(info.CPUFamilyName(), std::nullopt);
    EXPECT_EQ(info.systemVersion(), "12");
    EXPECT_EQ(info.systemBuildVersion(), "6.1.0-18-amd64");

    EXPECT_EQ(info.valueForField("numberOfCPUs"), Value(4));
    EXPECT_EQ(info.valueForField("model"), Value("ThinkPad X1 Carbon"));
    EXPECT_TRUE(info.valueForField("busFrequency").isNull());
    // An unknown field name gives null, just like a known field without a source.
    EXPECT_TRUE(info.valueForField("noSuchField").isNull());
}

TEST_F(FakeRootTest, FallbacksWhenThePreferredSourceIsMissing) {
    std::filesystem::remove(root_ / "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq");
    std::filesystem::remove(root_ / "sys/class/dmi/id/product_name");
    // The length of 23 is the 22 characters of the name and a final NUL, which must not end up in
    // the model.
    writeFileBytes(root_ / "sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B\0", 23));
    std::filesystem::remove(root_ / "etc/os-release");
    // The value has no quotes here, unlike the one in SetUp; both forms must be read.
    writeFileBytes(root_ / "usr/lib/os-release", "VERSION_ID=3.19\n");
    QYSystemInformation info(root_);
    // Taken from cpuinfo now: 2394.500 MHz is 2394500000 Hz, so the decimals must survive the
    // conversion.
    EXPECT_EQ(info.CPUFrequency(), 2394500000LL);
    EXPECT_EQ(info.model(), "Raspberry Pi 4 Model B");
    EXPECT_EQ(info.systemVersion(), "3.19");
}

TEST(SystemInformationTest, AnEmptyRootLeavesEveryReadFieldOut) {
    test::TempDir empty;
    QYSystemInformation info(empty.path());
    for (const char* field : kQYSystemInformationFields) {
        // Left out because the machine name is known even with an empty root.
        if (std::string(field) != "machine") {
            EXPECT_TRUE(info.valueForField(field).isNull()) << field;
        }
    }
}

TEST(SystemInformationTest, MalformedSourcesGiveNothing) {
    test::TempDir dir;
    writeFileBytes(dir / "proc/meminfo", "MemTotal: lots kB\n");
    // This file has no processor entry, so the CPU count below is expected to be absent rather
    // than 0.
    writeFileBytes(dir / "proc/cpuinfo", "cpu family\t: sixty\n");
    writeFileBytes(dir / "etc/os-release", "VERSION_ID=\"\"\n");
    QYSystemInformation info(dir.path());
    EXPECT_EQ(info.physicalMemory(), std::nullopt);
    EXPECT_EQ(info.CPUFamily(), std::nullopt);
    EXPECT_EQ(info.numberOfCPUs(), std::nullopt);
    EXPECT_EQ(info.systemVersion(), std::nullopt);
}

TEST(SystemInformationTest, ModelNameComesFromTheModelsList) {
    test::TempDir dir;
    writeFileBytes(dir / "sys/class/dmi/id/product_name", "Model A\n");
    ASSERT_TRUE(
        plist::writeFile(dir / "models.plist", Value(Value::Dictionary{{"Model A", Value("Fancy A")}})));
    // The text of product_name is the key into the list. A model that is not listed and a list
    // that does not exist both give no name, not the raw model.
    EXPECT_EQ(QYSystemInformation(dir.path(), dir / "models.plist").modelName(), "Fancy A");
    writeFileBytes(dir / "sys/class/dmi/id/product_name", "Model B\n");
    EXPECT_EQ(QYSystemInformation(dir.path(), dir / "models.plist").modelName(), std::nullopt);
    EXPECT_EQ(QYSystemInformation(dir.path(), dir / "missing.plist").modelName(), std::nullopt);
}

TEST(SystemInformationTest, CPUFamilyNames) {
    struct Case {
        // Unsigned, because codes such as 0xCEE41549 exceed the signed 32-bit range; the cast in
        // the loop turns them into the negative numbers that QYCPUFamilyName expects.
        std::uint32_t code;
        const char* name;
    } cases[] = {
        {0xCEE41549, "PowerPC G3"},
        {0x77C184AE, "PowerPC G4"},
        {0xED76D8AA, "PowerPC G5"},
        {0xAA33392B, "Intel Core"},
        {0x73D67300, "Intel Core (Yonah)"},
        {0x426F69EF, "Intel Core 2 (Merom)"},
        {0x78EA4FBC, "Intel Core 2 (Penryn)"},
        {0x6B5A4CD2, "Intel Xeon (Nehalem)"},
        {0xE73283AE, "ARM 9"},
        {0x8FF620D8, "ARM 11"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QYCPUFamilyName(std::int32_t(c.code)), c.name) << std::hex << c.code;
    }
    // 6 is the family number that the cpuinfo of the fake machine gives. It is not one of the
    // codes above, which is why CPUFamilyName is empty there.
    EXPECT_EQ(QYCPUFamilyName(6), std::nullopt);
    EXPECT_EQ(QYCPUFamilyName(0), std::nullopt);
    // Signed, as the report sends it.
    EXPECT_EQ(QYCPUFamilyName(-1439483605), "Intel Core");
    // 0x78EA4FBC has its top bit clear, so it stays positive, whereas 0xAA33392B turns into the
    // negative number above.
    EXPECT_EQ(QYCPUFamilyName(2028621756), "Intel Core 2 (Penryn)");
}

} // namespace
} // namespace tw
