/*
 * Fills a single reusable window with the details of one library item. The window is built on
 * first request, with one label per named field kept in a map, and stays alive until the program
 * ends. Each update first resets the labels, stars and art to their blank state and then writes
 * what the item has, so nothing of the previous track can remain. Title, path, length and art come
 * from the item, the other values from its library track.
 */
#include "shell/windows/TWTrackInfoWC.h"

#include "decks/support/ArtworkImage.h"

#include "decks/support/Fonts.h"
#include "decks/support/ImageNamed.h"
#include "decks/support/TimeFormatters.h"
#include "shell/windows/InformationWindow.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>

#include <cstdint>

namespace tw {
namespace {

constexpr int kArtSize = 128;
constexpr int kMaxStars = 5;
constexpr int kRatingStep = 20;

// The fields in the window's order, with their captions.
const std::vector<std::pair<std::string, const char*>>& fields() {
    // The names serve as map keys and as object names. updateInfoWithTrack uses label() on them
    // without a null check, so a name it writes to must be in this list.
    static const std::vector<std::pair<std::string, const char*>> list = {
        {"title", "Title"},          {"artist", "Artist"},        {"album", "Album"},
        {"trackNumber", "Track"},    {"lengthInTime", "Length"},  {"sizeInMB", "Size"},
        {"fileType", "Kind"},        {"discNumber", "Disc"},      {"playCount", "Plays"},
        {"albumArtists", "Album Artist"}, {"composer", "Composer"}, {"year", "Year"},
        {"genre", "Genre"},          {"inItunes", "In Library"},  {"locationOnMac", "Location"},
        {"comments", "Comments"},
    };
    return list;
}

// An absent text becomes an empty string, which leaves the label blank.
QString text(const std::optional<std::string>& value) {
    return value ? QString::fromStdString(*value) : QString();
}

} // namespace

QString trackInfoLengthText(std::optional<double> seconds) {
    // Written as a negated >= so that NaN is refused too: each comparison with NaN is false.
    if (!seconds || !(*seconds >= 0.0)) {
        return {};
    }
    return QString::fromStdString(trackDurationText(*seconds, HourDigits::AsNeeded));
}

int trackInfoStars(std::optional<int> rating) {
    // The cast to 16 unsigned bits turns a negative rating into a large number: -1 becomes 65535,
    // then 3276 after the division, and so shows none. 80 becomes 4, 3 stays 3, and 19 is not
    // divided but exceeds 5, so it gives 0.
    unsigned r = std::uint16_t(rating.value_or(0));
    if (r >= unsigned(kRatingStep)) {
        r /= kRatingStep;
    }
    return r <= unsigned(kMaxStars) ? int(r) : 0;
}

TWTrackInfoWC& TWTrackInfoWC::sharedInstance() {
    // Made once and never deleted, so the reference stays valid until the process ends.
    static TWTrackInfoWC* instance = new TWTrackInfoWC;
    return *instance;
}

// The window is shown before it is filled. A null item still brings it up, with blank fields and
// the generic art.
void TWTrackInfoWC::showTrackInfoWithTrack(const TWLibraryOutlineItem::Ptr& item) {
    TWTrackInfoWC& controller = sharedInstance();
    QWidget* w = controller.window();
    w->show();
    w->raise();
    w->activateWindow();
    controller.updateInfoWithTrack(item);
}

QWidget* TWTrackInfoWC::window() {
    if (window_) {
        return window_;
    }
    window_ = new InformationWindow;
    window_->setObjectName(QStringLiteral("trackInfoWindow"));
    window_->setWindowTitle(QStringLiteral("Track Info"));
    // Closing must not delete the window: window_ and the label pointers are plain pointers that
    // are used again at the next request.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* outer = new QHBoxLayout(window_);
    art_ = new QLabel;
    art_->setFixedSize(kArtSize, kArtSize);
    art_->setAlignment(Qt::AlignTop);
    outer->addWidget(art_, 0, Qt::AlignTop);
    auto* form = new QFormLayout;
    for (const auto& [field, caption] : fields()) {
        auto* value = new QLabel;
        value->setObjectName(QString::fromStdString(field));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Only these two fields wrap onto further lines.
        value->setWordWrap(field == "comments" || field == "locationOnMac");
        labels_[field] = value;
        form->addRow(QString::fromUtf8(caption), value);
    }
    // The stars are kept outside labels_, so fieldText does not find them and the clearing loop
    // does not reach them; updateInfoWithTrack clears them itself.
    stars_ = new QLabel;
    stars_->setObjectName(QStringLiteral("rating"));
    form->addRow(QStringLiteral("Rating"), stars_);
    outer->addLayout(form, 1);
    window_->resize(520, 420);
    return window_;
}

// Null for a name that is not in the map, which fieldText turns into an empty text.
QLabel* TWTrackInfoWC::label(const std::string& field) const {
    const auto it = labels_.find(field);
    return it == labels_.end() ? nullptr : it->second;
}

QString TWTrackInfoWC::fieldText(const std::string& field) const {
    const QLabel* l = label(field);
    return l ? l->text() : QString();
}

void TWTrackInfoWC::updateInfoWithTrack(const TWLibraryOutlineItem::Ptr& item) {
    // Called for its effect: it builds the labels if this update comes before the window was first
    // asked for.
    window();
    if (item) {
        // Has to come before albumArt() is read further down.
        item->loadAlbumArtNow();
    }
    for (auto& [field, l] : labels_) {
        l->clear();
    }
    // The blank state is complete before the null check, so a null item leaves generic art, rating
    // 0 and no star characters.
    genericArt_ = true;
    art_->setPixmap(QPixmap::fromImage(imageNamed("Generic Artwork 128").scaled(kArtSize, kArtSize)));
    rating_ = 0;
    stars_->clear();
    if (!item) {
        return;
    }
    label("locationOnMac")->setText(QStringLiteral("On %1 Only").arg(QString::fromStdString(item->path())));
    const auto& track = item->iTunesTrack();
    // An empty track stands in when the item has none, so the lines below need no null checks. It
    // is a named local because t may refer to it until the end.
    const TWITunesTrack none;
    const TWITunesTrack& t = track ? *track : none;
    label("title")->setText(text(item->title()));
    label("artist")->setText(text(t.artist));
    label("album")->setText(text(t.album));
    label("lengthInTime")->setText(trackInfoLengthText(item->timeLength()));
    if (t.size) {
        label("sizeInMB")->setText(QString::number(*t.size));
    }
    label("fileType")->setText(text(t.fileType));
    // Disc 0 is the library's way of saying there is none.
    if (t.discNumber.value_or(0) > 0) {
        label("discNumber")->setText(QString::number(*t.discNumber));
    }
    // Tested for presence only, so a count of 0 is shown as 0, whereas a disc or year of 0 stays
    // blank.
    if (t.playCount) {
        label("playCount")->setText(QString::number(*t.playCount));
    }
    label("albumArtists")->setText(text(t.albumArtist));
    label("composer")->setText(text(t.composer));
    if (t.year.value_or(0) > 0) {
        label("year")->setText(QString::number(int(*t.year)));
    }
    label("genre")->setText(text(t.genre));
    label("comments")->setText(text(t.comment));
    rating_ = trackInfoStars(t.rating);
    // Rating 3 gives three filled and two open stars. trackInfoStars keeps the value within 0 to
    // 5, so neither count is negative.
    stars_->setText(QString(rating_, QChar(0x2605)) + QString(kMaxStars - rating_, QChar(0x2606)));
    const QImage image = artworkToImage(item->albumArt());
    // Art that is missing or cannot be decoded gives a null image, and the generic picture set
    // above stays. Otherwise the picture is fitted into the square with its proportions kept: 600
    // by 300 becomes 128 by 64.
    if (!image.isNull()) {
        genericArt_ = false;
        art_->setPixmap(QPixmap::fromImage(
            image.scaled(kArtSize, kArtSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
}

} // namespace tw
