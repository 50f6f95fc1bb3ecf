// The MIDI device list rows (status by device, the row view's texts and
// colours, drawing into a table cell) and the MIDI test window.

#include "shell/preferences/MIDIDeviceTableCell.h"
#include "shell/windows/TWMidiTestWC.h"

#include "controllers/FakeMidiBackend.h"
#include "controllers/MIDIManager.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdlib>
#include <thread>

namespace tw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fixture that runs a MIDIManager over a fake backend and a main thread pumped by hand, so no MIDI
// hardware or event loop takes part. Each test adds devices first, connects some through the
// manager, and then looks at the result as list rows, as widgets, as drawn pixels or as bytes
// sent.
class MidiDeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings are emptied, this thread is named the main one and the manual queue is
        // installed before the manager is created, so the manager starts on known ground.
        UserDefaults::resetStandard({});
        MainThread::setMainThread(std::this_thread::get_id());
        MainThread::install(main_);
        manager_ = MIDIManager::create(backend_);
    }
    void TearDown() override {
        // The order matters: the timer stops first, so it adds no new work, the queue is then
        // drained while the manager still exists, and the main thread object is uninstalled last.
        manager_->stopAutoConnectTimer();
        main_->pump();
        manager_.reset();
        MainThread::install(nullptr);
    }
    // The name comes from the id, so id 1 becomes "Deck 1", and the maker is fixed. The offline
    // flag is passed on as the number 1 or 0.
    void add(std::int64_t id, const char* model, bool offline = false) {
        backend_->addDevice(MidiDeviceProperties{id, "Deck " + std::to_string(id), "Tarnwave", model,
                                                 offline ? 1 : 0, std::nullopt});
    }

    std::shared_ptr<ManualMainThread> main_ = std::make_shared<ManualMainThread>();
    std::shared_ptr<FakeMidiBackend> backend_ = std::make_shared<FakeMidiBackend>();
    std::shared_ptr<MIDIManager> manager_;
};

TEST_F(MidiDeviceListTest, RowsCarryEachDevicesStatus) {
    add(1, "Test Controller");
    add(2, "Test Controller");
    add(3, "Test Controller", /*offline*/ true);
    add(4, "Unknown Mixer");
    // Device 2 is connected before the rows are read. Devices 1 and 2 share a model, so their
    // different statuses can come only from the connection.
    ASSERT_TRUE(manager_->connectToDevice(2));
    const auto rows = MIDIDeviceCellData::rowsFromManager(*manager_);
    ASSERT_EQ(rows.size(), 4u);
    // Indexed by row: the devices were added with ids 1 to 4, so row i holds uid i + 1. The size
    // assertion above keeps the index inside this array.
    const char* expected[] = {"Ready to Connect", "Connected", "Offline", "Not Supported"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->status, expected[i]);
        EXPECT_EQ(rows[i]->uid, std::int64_t(i + 1));
        EXPECT_EQ(rows[i]->maker, "Tarnwave");
    }
    EXPECT_EQ(rows[0]->name, "Deck 1");
}

TEST_F(MidiDeviceListTest, RowViewShowsTheTextsAndColoursTheStatus) {
    // The palette check is exact, so the expected colours are built from floats. QColor keeps 16
    // bits a channel: 0.75 becomes 49151, while the 8-bit value 191 would become 49087 and not
    // compare equal.
    struct Case {
        const char* status;
        QColor colour;
    } cases[] = {{"Ready to Connect", QColor::fromRgbF(0, 0.75f, 0)},
                 {"Connected", QColor::fromRgbF(0, 0.75f, 0)},
                 {"Offline", QColor::fromRgbF(0.75f, 0, 0)},
                 {"Not Supported", QColor::fromRgbF(0.75f, 0, 0)}};
    // One cell serves all the cases, so each new value has to replace the texts and colour of the
    // one before.
    MIDIDeviceTableCell cell;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto data = std::make_shared<MIDIDeviceCellData>();
        data->name = "Deck";
        data->maker = "M";
        data->model = "N";
        data->status = c.status;
        cell.setObjectValue(QVariant::fromValue(data));
        EXPECT_EQ(cell.vc().tf_name()->text(), "Deck");
        EXPECT_EQ(cell.vc().tf_makerModel()->text(), "M (Model: N)");
        EXPECT_EQ(cell.vc().tf_status()->text(), c.status);
        EXPECT_EQ(cell.vc().tf_status()->palette().color(QPalette::WindowText), c.colour);
    }
    // Anything else, nothing included, clears the row.
    for (const QVariant& other :
         {QVariant(), QVariant(QStringLiteral("text")), QVariant::fromValue(MIDIDeviceCellDataPtr())}) {
        // The first of these follows a filled row, so the old texts must really go. The last has
        // the right type but holds a null pointer, which has to be caught separately from a wrong
        // type.
        cell.setObjectValue(other);
        EXPECT_TRUE(cell.vc().tf_name()->text().isEmpty());
        EXPECT_TRUE(cell.vc().tf_makerModel()->text().isEmpty());
        EXPECT_TRUE(cell.vc().tf_status()->text().isEmpty());
        EXPECT_TRUE(cell.vc().iv_image()->pixmap().isNull());
    }
}

// Counts pixels close to a colour in one part of an image.
int pixelsNear(const QImage& image, const QRect& area, QColor colour) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel may differ by up to 39, which takes in smoothed glyph edges. For a
            // green of 191 that accepts 152 to 230, with red and blue below 40.
            if (std::abs(p.red() - colour.red()) < 40 && std::abs(p.green() - colour.green()) < 40 &&
                std::abs(p.blue() - colour.blue()) < 40) {
                ++n;
            }
        }
    }
    return n;
}

TEST_F(MidiDeviceListTest, TheTableDrawsEachRowFromItsData) {
    add(1, "Test Controller");
    add(4, "Unknown Mixer");
    const auto rows = MIDIDeviceCellData::rowsFromManager(*manager_);
    QStandardItemModel model(int(rows.size()), 1);
    for (int r = 0; r < int(rows.size()); ++r) {
        // The row goes in under Qt::UserRole and nothing under the display role, so a default
        // delegate would have no text to draw.
        model.setData(model.index(r, 0), QVariant::fromValue(rows[std::size_t(r)]), Qt::UserRole);
    }
    QTableView table;
    MIDIDeviceTableCell cell;
    table.setModel(&model);
    // The view takes ownership of neither the model nor the delegate, so both can live on the
    // stack.
    table.setItemDelegate(&cell);
    table.resize(420, 140);
    table.setColumnWidth(0, 400);
    table.verticalHeader()->setDefaultSectionSize(MIDIDeviceTableCellVC::kRowHeight);
    const QImage image = table.grab().toImage();
    // A picture is written only when the variable names a folder; a normal run leaves no file.
    if (const char* dir = std::getenv("TW_VIEW_SNAPSHOTS")) {
        image.save(QString::fromUtf8(dir) + "/midi-device-list.png");
    }
    // visualRect answers in viewport coordinates, but the grabbed image covers the whole table
    // with its headers. Shifting by the viewport's position makes the two match.
    const QRect first = table.visualRect(model.index(0, 0)).translated(table.viewport()->pos());
    const QRect second = table.visualRect(model.index(1, 0)).translated(table.viewport()->pos());
    // Green status text in the first row, red in the second.
    EXPECT_GT(pixelsNear(image, first, QColor(0, 191, 0)), 10);
    // No red at all in the first row shows that the colour is chosen row by row and does not carry
    // over from another one.
    EXPECT_EQ(pixelsNear(image, first, QColor(191, 0, 0)), 0);
    EXPECT_GT(pixelsNear(image, second, QColor(191, 0, 0)), 10);
}

TEST_F(MidiDeviceListTest, TestWindowSendsTheLowBytesOfTheThreeNumbersToEveryDevice) {
    add(1, "Test Controller");
    add(2, "Test Controller");
    ASSERT_TRUE(manager_->connectToDevice(1));
    ASSERT_TRUE(manager_->connectToDevice(2));
    // The fields hold typed text and only the low byte of each number is sent: 300 is 0x12C and
    // goes out as 0x2C, and -1 goes out as 0xFF. Empty or non-numeric text counts as 0.
    struct Case {
        const char* b0;
        const char* b1;
        const char* b2;
        const char* shown;
        Bytes sent;
    } cases[] = {
        {"176", "127", "127", "<b07f7f>", {0xB0, 0x7F, 0x7F}},
        {"300", "0", "1", "<2c0001>", {0x2C, 0x00, 0x01}},
        {"", "x", "-1", "<0000ff>", {0x00, 0x00, 0xFF}},
    };
    TWMidiTestWC wc(manager_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // Cleared for each case, so the comparisons below see just the message from this click.
        backend_->clearSent();
        wc.tf_byte0()->setText(c.b0);
        wc.tf_byte1()->setText(c.b1);
        wc.tf_byte2()->setText(c.b2);
        wc.sendButtonWidget()->click();
        EXPECT_EQ(wc.tf_sendMessage()->text(), c.shown);
        // The whole list is compared with one message, so a click that sent nothing or sent twice
        // would fail as well.
        EXPECT_EQ(backend_->sentTo(backend_->destinationOf(1)), std::vector<Bytes>{c.sent});
        EXPECT_EQ(backend_->sentTo(backend_->destinationOf(2)), std::vector<Bytes>{c.sent});
    }
    if (const char* dir = std::getenv("TW_VIEW_SNAPSHOTS")) {
        wc.window()->grab().save(QString::fromUtf8(dir) + "/midi-test-window.png");
    }
}

} // namespace
} // namespace tw
