/*
 * Walks ALSA's cards and, through each card's control handle, its PCM devices, keeping those that
 * have a capture side and report at least one channel. The channel count comes from briefly
 * opening the device itself, so a device in use elsewhere can drop out of the list. The name
 * functions build the label shown for an entry and recognise labels of that form.
 */
#include "engine/devices/AlsaCaptureDevices.h"

#include "engine/util/EngineLog.h"

#include <alsa/asoundlib.h>
#include <cctype>
#include <memory>
#include <string_view>

namespace tw {
namespace {

// These deleters let unique_ptr release ALSA handles and structures on each early return below.
struct CtlCloser {
    void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
struct CardInfoFree {
    void operator()(snd_ctl_card_info_t* info) const { snd_ctl_card_info_free(info); }
};
struct PcmInfoFree {
    void operator()(snd_pcm_info_t* info) const { snd_pcm_info_free(info); }
};
struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};

// The device's largest capture channel count, or 0 when it cannot be opened.
int maxCaptureChannels(const std::string& hwId) {
    snd_pcm_t* raw = nullptr;
    // Non-blocking mode makes a busy device fail at once instead of holding up the whole listing
    // until it is free.
    if (int err = snd_pcm_open(&raw, hwId.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK); err < 0) {
        engineLog("AudioDeviceMgr - input device %s left out: %s", hwId.c_str(), snd_strerror(err));
        return 0;
    }
    std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
    snd_pcm_hw_params_t* rawParams = nullptr;
    if (snd_pcm_hw_params_malloc(&rawParams) < 0) {
        return 0;
    }
    std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> params(rawParams);
    unsigned channels = 0;
    // snd_pcm_hw_params_any fills in the full range of configurations the device offers, so the
    // maximum read next is the device's own limit and not that of a chosen setup.
    if (snd_pcm_hw_params_any(pcm.get(), params.get()) < 0 ||
        snd_pcm_hw_params_get_channels_max(params.get(), &channels) < 0) {
        return 0;
    }
    return int(channels);
}

// Appends the card's usable capture devices to found. A card whose control interface cannot be
// opened or queried adds nothing, and the caller goes on to the next.
void listCard(int card, std::vector<AlsaCaptureDevice>& found) {
    const std::string cardId = "hw:" + std::to_string(card);
    snd_ctl_t* rawCtl = nullptr;
    if (snd_ctl_open(&rawCtl, cardId.c_str(), 0) < 0) {
        return;
    }
    std::unique_ptr<snd_ctl_t, CtlCloser> ctl(rawCtl);
    snd_ctl_card_info_t* rawCardInfo = nullptr;
    snd_pcm_info_t* rawPcmInfo = nullptr;
    if (snd_ctl_card_info_malloc(&rawCardInfo) < 0) {
        return;
    }
    std::unique_ptr<snd_ctl_card_info_t, CardInfoFree> cardInfo(rawCardInfo);
    if (snd_pcm_info_malloc(&rawPcmInfo) < 0) {
        return;
    }
    std::unique_ptr<snd_pcm_info_t, PcmInfoFree> pcmInfo(rawPcmInfo);
    if (snd_ctl_card_info(ctl.get(), cardInfo.get()) < 0) {
        return;
    }
    const std::string cardName = snd_ctl_card_info_get_name(cardInfo.get());

    // Starting from -1 asks ALSA for the first device; it sets the number back to -1 after the
    // last one, which ends the loop.
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0) {
        // Device, subdevice and stream direction select what the query below describes, so they
        // must be set before it.
        snd_pcm_info_set_device(pcmInfo.get(), unsigned(device));
        snd_pcm_info_set_subdevice(pcmInfo.get(), 0);
        snd_pcm_info_set_stream(pcmInfo.get(), SND_PCM_STREAM_CAPTURE);
        if (snd_ctl_pcm_info(ctl.get(), pcmInfo.get()) < 0) {
            continue; // no capture side
        }
        AlsaCaptureDevice entry;
        entry.card = card;
        entry.device = device;
        entry.cardName = cardName;
        entry.pcmName = snd_pcm_info_get_name(pcmInfo.get());
        entry.maxInputChannels = maxCaptureChannels(AlsaHardwareId(card, device));
        if (entry.maxInputChannels > 0) {
            found.push_back(std::move(entry));
        }
    }
}

} // namespace

std::vector<AlsaCaptureDevice> ListAlsaCaptureDevices() {
    std::vector<AlsaCaptureDevice> found;
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        listCard(card, found);
    }
    return found;
}

std::string AlsaHardwareId(int card, int device) {
    return "hw:" + std::to_string(card) + "," + std::to_string(device);
}

std::string AlsaCaptureDeviceName(const AlsaCaptureDevice& device) {
    return device.cardName + ": " + device.pcmName + " (" + AlsaHardwareId(device.card, device.device) + ")";
}

// Parses from the end, because the card and PCM names in front may hold brackets, commas or digits
// themselves. For "Mic (hw:1,0)" it steps over ")", finds the digits "0", a comma, the digits "1",
// and then needs " (hw:" or " (plughw:" right before them.
bool IsAlsaHardwareDeviceName(const std::string& name) {
    // Walk back over " (hw:<digits>,<digits>)".
    if (name.empty() || name.back() != ')') {
        return false;
    }
    std::size_t i = name.size() - 1;
    // Returns where the run of digits ending just before end starts, or end itself when there is
    // none; callers take that equality as a missing number.
    auto digitsBefore = [&](std::size_t end) {
        std::size_t j = end;
        while (j > 0 && std::isdigit(static_cast<unsigned char>(name[j - 1]))) {
            --j;
        }
        return j;
    };
    std::size_t start = digitsBefore(i);
    if (start == i || start == 0 || name[start - 1] != ',') {
        return false;
    }
    i = start - 1;
    start = digitsBefore(i);
    if (start == i) {
        return false;
    }
    auto endsWith = [&](std::string_view prefix) {
        // The size test comes first so that the unsigned subtraction cannot wrap on a short name.
        return start >= prefix.size() && name.compare(start - prefix.size(), prefix.size(), prefix) == 0;
    };
    return endsWith(" (hw:") || endsWith(" (plughw:");
}

} // namespace tw
