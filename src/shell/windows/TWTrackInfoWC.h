#pragma once

// TWTrackInfoWC: the one window that shows the details of a library track —
// its texts, numbers, rating (0 to 5 stars), album art and file location.
// Each request replaces the shown track; closing (also by Escape or Ctrl+W)
// only hides the window. Numbers the track does not have are left out.
//
// Threads: main thread only (the art is read synchronously there).

#include "model/TWLibraryOutlineItem.h"

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLabel;

namespace tw {

// The stars a stored rating shows: 0-100 becomes 0-5 (integer division by
// 20 from 20 on); a value already 0-5 stays; anything else shows none.
int trackInfoStars(std::optional<int> rating);
// A length as the window shows it: m:ss below an hour, h:mm:ss from one on
// (whole seconds, the fraction dropped), "<0:01" under a second; nothing for
// an unknown or negative length.
QString trackInfoLengthText(std::optional<double> seconds);

class TWTrackInfoWC {
public:
    static TWTrackInfoWC& sharedInstance();
    static void showTrackInfoWithTrack(const TWLibraryOutlineItem::Ptr& item);

    void updateInfoWithTrack(const TWLibraryOutlineItem::Ptr& item);
    QWidget* window();

    // The shown text of a field ("title", "artist", ..., "locationOnMac", "comments").
    QString fieldText(const std::string& field) const;
    int rating() const { return rating_; }
    bool showsGenericArtwork() const { return genericArt_; }

private:
    TWTrackInfoWC() = default;
    QLabel* label(const std::string& field) const;

    QWidget* window_ = nullptr;
    std::map<std::string, QLabel*> labels_;
    QLabel* stars_ = nullptr;
    QLabel* art_ = nullptr;
    int rating_ = 0;
    bool genericArt_ = true;
};

} // namespace tw
