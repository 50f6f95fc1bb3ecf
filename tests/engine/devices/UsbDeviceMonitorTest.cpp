// The USB device monitor's plumbing, on an event source fed through a pipe:
// attachments of audio devices reach the callback, other events do not, and
// the thread stops at once whether or not events came.

#include "engine/devices/UsbDeviceMonitor.h"
#include "../UsbEventPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace tw::test {
namespace {

constexpr auto kWaitLimit = std::chrono::seconds(10);

TEST(UsbDeviceMonitorTest, OnlyAttachedAudioDevicesReachTheCallback) {
    auto source = std::make_unique<UsbEventPipe>();
    UsbEventPipe* events = source.get();
    std::atomic<int> added{0};
    UsbDeviceMonitor monitor(std::move(source), [&] { ++added; });
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(monitor.IsRunning());

    events->Send(UsbEventPipe::kAudioDeviceAdded);
    events->Send(UsbEventPipe::kOtherEvent);
    events->Send(UsbEventPipe::kAudioDeviceAdded);
    events->Send(UsbEventPipe::kOtherEvent);
    // The monitor takes an event only after the callback of the one before returned.
    ASSERT_TRUE(events->WaitForReceived(4, kWaitLimit));
    EXPECT_EQ(added.load(), 2);

    monitor.Stop();
    EXPECT_FALSE(monitor.IsRunning());
}

TEST(UsbDeviceMonitorTest, StopsWithoutAnyEventAndCanStartAgain) {
    auto source = std::make_unique<UsbEventPipe>();
    UsbEventPipe* events = source.get();
    std::atomic<int> added{0};
    UsbDeviceMonitor monitor(std::move(source), [&] { ++added; });
    ASSERT_TRUE(monitor.Start());
    EXPECT_TRUE(monitor.Start()) << "already running";
    monitor.Stop();
    EXPECT_FALSE(monitor.IsRunning());

    ASSERT_TRUE(monitor.Start());
    events->Send(UsbEventPipe::kAudioDeviceAdded);
    ASSERT_TRUE(events->WaitForReceived(1, kWaitLimit));
    monitor.Stop();
    EXPECT_EQ(added.load(), 1);
}

TEST(UsbDeviceMonitorTest, ASourceThatCouldNotBeSetUpStartsNothing) {
    auto source = std::make_unique<UsbEventPipe>();
    source->Break();
    UsbDeviceMonitor monitor(std::move(source), [] { FAIL() << "no event can come"; });
    EXPECT_FALSE(monitor.Start());
    EXPECT_FALSE(monitor.IsRunning());
    monitor.Stop(); // harmless
}

TEST(UsbDeviceMonitorTest, NoSourceStartsNothing) {
    UsbDeviceMonitor monitor(nullptr, [] {});
    EXPECT_FALSE(monitor.Start());
}

} // namespace
} // namespace tw::test
