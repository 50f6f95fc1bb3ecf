/*
 * Finds the USB device behind a sound card number and turns its identity into a repeatable 32-bit
 * id. The lookup resolves the card's device link to a real folder, then climbs parent folders
 * until one holds idVendor. The id functions hash a prefixed text built from what was found, or
 * from a plain name. Nothing is kept between calls.
 */
#include "controllers/UsbMidiIdentity.h"

#include <fstream>
#include <system_error>

namespace tw {

namespace {

// A file that cannot be opened gives an empty line, so an absent attribute reads as empty text and
// not as an error.
std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

// FNV-1a, 32 bits.
std::int32_t hash32(const std::string& text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return std::int32_t(h);
}

} // namespace

std::optional<UsbMidiIdentity> readUsbMidiIdentity(const std::filesystem::path& sysRoot, int card) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path link = sysRoot / "class" / "sound" / ("card" + std::to_string(card)) / "device";
    fs::path dir = fs::canonical(link, ec);
    if (ec) {
        return std::nullopt;
    }
    // The root is resolved too, because the climb compares it as text with the resolved folder; a
    // root reached through a symbolic link would otherwise not match.
    const fs::path root = fs::canonical(sysRoot, ec);
    if (ec) {
        return std::nullopt;
    }
    // Up from the interface to the USB device, without leaving the tree.
    while (dir.has_relative_path() && dir != root && dir.string().starts_with(root.string())) {
        if (fs::exists(dir / "idVendor", ec)) {
            UsbMidiIdentity id;
            id.vendorId = readLine(dir / "idVendor");
            id.productId = readLine(dir / "idProduct");
            id.manufacturer = readLine(dir / "manufacturer");
            id.product = readLine(dir / "product");
            id.serial = readLine(dir / "serial");
            id.usbPath = dir.filename().string();
            return id;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

std::int32_t stableMidiUniqueId(const UsbMidiIdentity& identity) {
    if (!identity.serial.empty()) {
        // The prefix keeps the kinds of id apart: vendor 1234, product 5678 and serial A1 hash as
        // "usb-serial:1234:5678:A1".
        return hash32("usb-serial:" + identity.vendorId + ":" + identity.productId + ":" + identity.serial);
    }
    return hash32("usb-path:" + identity.vendorId + ":" + identity.productId + ":" + identity.usbPath);
}

std::int32_t stableMidiUniqueId(const std::string& name) {
    return hash32("name:" + name);
}

} // namespace tw
