#pragma once

// UsbMidiIdentity: who made a sound card's USB device and which one it is,
// read from sysfs (class/sound/card<N>/device leads to the USB interface,
// whose parent folder holds idVendor, idProduct, manufacturer, product and
// serial), and the stable unique id the MIDI manager knows the device by.
//
// Pure file reading under a given root, so tests read a recorded tree. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tw {

struct UsbMidiIdentity {
    std::string vendorId;     // "idVendor", hexadecimal text
    std::string productId;    // "idProduct"
    std::string manufacturer; // "manufacturer"; empty when the device gives none
    std::string product;      // "product"
    std::string serial;       // "serial"; empty when the device gives none
    std::string usbPath;      // the device's folder name, its place on the bus ("1-1.4")
};

// nullopt when the card is no USB device (or the tree cannot be read).
std::optional<UsbMidiIdentity> readUsbMidiIdentity(const std::filesystem::path& sysRoot, int card);

// A 32-bit id that stays the same across reconnections and restarts: from
// the vendor, product and serial when the device has a serial, else from its
// place on the bus.
std::int32_t stableMidiUniqueId(const UsbMidiIdentity& identity);
// The same for a device without USB identity, from its name.
std::int32_t stableMidiUniqueId(const std::string& name);

} // namespace tw
