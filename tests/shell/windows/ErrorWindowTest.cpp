/*
 * Drives the error window through its static calls and reads the result back from the controller's
 * list, its data source answers and its table's model. A line added with addError takes its date
 * from the installed clock, joins the end of the list and appears as a row with an icon, a date
 * and a title. All of this state sits in one global controller, which global() makes on demand.
 * Each test therefore deletes it at the end, and a fake clock fixes the dates the rows must show.
 * The last test paints the window and counts colours to see where the icon was drawn.
 */
#include "shell/windows/ErrorWindowController.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QTableView>
#include <QWidget>

#include <set>
#include <string>

namespace tw {
namespace {

// 2024-03-14 12:00 UTC, in seconds since the reference date.
constexpr double kMarch14Noon = 732110400.0;
constexpr double kOneDay = 86400.0;

// Each test starts with a fresh controller and a fixed wall clock.
class ErrorWindowTest : public ::testing::Test {
protected:
    // The fake clock gets its time before it is installed, so no code can read an unset time from
    // it.
    void SetUp() override {
        clock_.setWall(kMarch14Noon);
        Clock::install(&clock_);
    }
    void TearDown() override {
        // Works for tests that made no controller too: global() then makes one just to be deleted.
        // The clock is uninstalled afterwards because it is a member of the fixture and is
        // destroyed soon after.
        delete &ErrorWindowController::global();
        Clock::install(nullptr);
    }

    // Looked up afresh on each call, since a test may delete the controller and with it the model.
    static QAbstractItemModel& table() { return *ErrorWindowController::global().tableView()->model(); }
    // Goes through the model as the view does, so it tests the displayed text and not the stored
    // line.
    static QString cellText(int row, int column) {
        return table().data(table().index(row, column), Qt::DisplayRole).toString();
    }
    static QIcon cellIcon(int row) {
        return table().data(table().index(row, 0), Qt::DecorationRole).value<QIcon>();
    }
    // Moves the clock's count to Unix time by adding 978307200: 732110400 becomes 1710417600, noon
    // UTC on 14 March 2024. The date is then taken in the machine's time zone and written in its
    // default locale, so the tests do not depend on either setting.
    static QString expectedDate(double secondsSinceReference) {
        const auto unixSeconds = static_cast<qint64>(secondsSinceReference) + 978307200;
        return QLocale().toString(QDateTime::fromSecsSinceEpoch(unixSeconds).date(), QLocale::ShortFormat);
    }

    FakeClock clock_;
};

TEST_F(ErrorWindowTest, EveryTypeIsAnUnknownError) {
    // Zero, small, negative and large types all give the same text.
    for (const int type : {0, 1, 3, -7, 1000}) {
        EXPECT_EQ(stringForError(type).toStdString(), "Unknown error") << type;
    }
}

TEST_F(ErrorWindowTest, StartsHiddenAndEmptyWithThreeColumns) {
    ErrorWindowController& controller = ErrorWindowController::global();
    EXPECT_EQ(&ErrorWindowController::global(), &controller);
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_TRUE(controller.errors().empty());
    EXPECT_EQ(table().rowCount(), 0);
    ASSERT_EQ(table().columnCount(), 3);
    EXPECT_EQ(ErrorWindowController::columnIdentifier(0).toStdString(), "more");
    EXPECT_EQ(ErrorWindowController::columnIdentifier(1).toStdString(), "time");
    EXPECT_EQ(ErrorWindowController::columnIdentifier(2).toStdString(), "title");
    // One past the last column gives an empty identifier instead of failing.
    EXPECT_TRUE(ErrorWindowController::columnIdentifier(3).isEmpty());
}

TEST_F(ErrorWindowTest, AddingALineShowsTheWindowAndListsItLast) {
    // No type is passed here, and the line is stored with type 0.
    ErrorWindowController::addError(QStringLiteral("Could not open the audio device"));
    // One minute later, 12:01 UTC, which is still the same date.
    clock_.advance(60);
    ErrorWindowController::addError(QStringLiteral("The decoder stopped"), 3);

    ErrorWindowController& controller = ErrorWindowController::global();
    EXPECT_TRUE(controller.window()->isVisible());
    ASSERT_EQ(controller.errors().size(), 2u);
    EXPECT_EQ(controller.errors()[0].text.toStdString(), "Could not open the audio device");
    EXPECT_EQ(controller.errors()[0].type, 0);
    EXPECT_EQ(controller.errors()[1].text.toStdString(), "The decoder stopped");
    EXPECT_EQ(controller.errors()[1].type, 3);

    ASSERT_EQ(table().rowCount(), 2);
    EXPECT_EQ(cellText(0, 2).toStdString(), "Could not open the audio device");
    EXPECT_EQ(cellText(1, 2).toStdString(), "The decoder stopped");
    // Lines of the same day show the same date, and only the date.
    EXPECT_EQ(cellText(0, 1).toStdString(), expectedDate(kMarch14Noon).toStdString());
    EXPECT_EQ(cellText(1, 1), cellText(0, 1));
}

TEST_F(ErrorWindowTest, ALineOfAnotherDayShowsItsOwnDate) {
    ErrorWindowController::addError(QStringLiteral("first"));
    // Moves the clock to noon on 15 March before the second line. The first row must keep the date
    // it was given.
    clock_.advance(kOneDay);
    ErrorWindowController::addError(QStringLiteral("second"));
    EXPECT_NE(cellText(0, 1), cellText(1, 1));
    EXPECT_EQ(cellText(1, 1).toStdString(), expectedDate(kMarch14Noon + kOneDay).toStdString());
}

TEST_F(ErrorWindowTest, OnlyLinesOfANonZeroTypeCarryTheInformationIcon) {
    struct Case {
        int type;
        bool icon;
    };
    // The value -2 shows that the rule is "not zero" and not "greater than zero".
    const Case cases[] = {{0, false}, {3, true}, {1, true}, {-2, true}};
    for (const Case& c : cases) {
        ErrorWindowController::addError(QStringLiteral("line of type %1").arg(c.type), c.type);
    }
    ErrorWindowController& controller = ErrorWindowController::global();
    // Lines are listed in the order they were added, so row n belongs to case n.
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        SCOPED_TRACE(cases[row].type);
        // The icon is checked twice, at the data source and at the model. A line of type 0 answers
        // with an invalid variant, not with an empty icon.
        const QVariant more = controller.objectValueForTableColumn(QStringLiteral("more"), row);
        EXPECT_EQ(more.isValid(), cases[row].icon);
        EXPECT_EQ(!cellIcon(row).isNull(), cases[row].icon);
        // The icon column shows no text, the text columns no icon.
        EXPECT_TRUE(cellText(row, 0).isEmpty());
        EXPECT_FALSE(table().data(table().index(row, 2), Qt::DecorationRole).isValid());
    }
}

TEST_F(ErrorWindowTest, DataSourceAnswersByColumnIdentifier) {
    ErrorWindowController::addError(QStringLiteral("Buffer underrun"), 2);
    const ErrorWindowController& controller = ErrorWindowController::global();
    EXPECT_EQ(controller.numberOfRowsInTableView(), 1);
    EXPECT_EQ(controller.objectValueForTableColumn(QStringLiteral("title"), 0).toString().toStdString(),
              "Buffer underrun");
    // The time cell is the text stored in the line itself.
    EXPECT_EQ(controller.objectValueForTableColumn(QStringLiteral("time"), 0).toString(), controller.errors()[0].time);
    EXPECT_TRUE(controller.objectValueForTableColumn(QStringLiteral("more"), 0).canConvert<QIcon>());
    // An unknown column answers with an invalid variant, and so does a row outside the list: with
    // one line, rows 1 and -1 are both out of range.
    EXPECT_FALSE(controller.objectValueForTableColumn(QStringLiteral("size"), 0).isValid());
    EXPECT_FALSE(controller.objectValueForTableColumn(QStringLiteral("title"), 1).isValid());
    EXPECT_FALSE(controller.objectValueForTableColumn(QStringLiteral("title"), -1).isValid());
}

TEST_F(ErrorWindowTest, ClearAllEmptiesTheTable) {
    ErrorWindowController::clearAll();  // an empty list stays empty
    EXPECT_EQ(table().rowCount(), 0);
    ErrorWindowController::addError(QStringLiteral("one"));
    ErrorWindowController::addError(QStringLiteral("two"), 5);
    ASSERT_EQ(table().rowCount(), 2);
    ErrorWindowController::clearAll();
    EXPECT_TRUE(ErrorWindowController::global().errors().empty());
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_TRUE(ErrorWindowController::global().window()->isVisible());  // clearing does not hide
}

TEST_F(ErrorWindowTest, ShowAndHideTheWindow) {
    ErrorWindowController::show();
    EXPECT_TRUE(ErrorWindowController::global().window()->isVisible());
    ErrorWindowController::hide();
    EXPECT_FALSE(ErrorWindowController::global().window()->isVisible());
    // Showing and hiding the window adds no line.
    EXPECT_TRUE(ErrorWindowController::global().errors().empty());
}

TEST_F(ErrorWindowTest, NewLinesUseTheDateFormatter) {
    // The formatter is set before the line is added, because it applies to new lines. Converting
    // to UTC makes the expected text the same in every time zone.
    ErrorWindowController::global().setDateFormatter(
        [](const QDateTime& dateTime) { return dateTime.toUTC().toString(QStringLiteral("yyyy-MM-dd")); });
    ErrorWindowController::addError(QStringLiteral("formatted"));
    EXPECT_EQ(cellText(0, 1).toStdString(), "2024-03-14");
}

TEST_F(ErrorWindowTest, DestroyingTheControllerLetsANewOneBeMade) {
    ErrorWindowController::addError(QStringLiteral("kept until destroyed"));
    // After the delete, the next global() must build a new controller and not return the old
    // address. The new one has no lines and a hidden window, although the old one was showing.
    delete &ErrorWindowController::global();
    EXPECT_TRUE(ErrorWindowController::global().errors().empty());
    EXPECT_FALSE(ErrorWindowController::global().window()->isVisible());
}

// The table painted: the icon column has ink only on the row of a typed line.
TEST_F(ErrorWindowTest, PaintsTheIconOnlyOnTypedRows) {
    ErrorWindowController::addError(QStringLiteral("plain line"));
    ErrorWindowController::addError(QStringLiteral("line with an icon"), 3);
    QTableView& view = *ErrorWindowController::global().tableView();
    // The image covers the whole window, not just the table, which is why cell positions need an
    // offset below.
    const QImage image = ErrorWindowController::global().window()->grab().toImage();

    // Counts the distinct colours inside a row's icon cell. The cell rectangle is relative to the
    // table's viewport, so each point is shifted by the viewport's place in the window before the
    // pixel is read.
    auto colours = [&](int row) {
        const QRect cell = view.visualRect(view.model()->index(row, 0));
        const QPoint offset = view.viewport()->mapTo(ErrorWindowController::global().window(), QPoint(0, 0));
        std::set<QRgb> seen;
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                seen.insert(image.pixel(QPoint(x, y) + offset));
            }
        }
        return seen.size();
    };
    EXPECT_EQ(colours(0), 1u);  // the row's background only
    // A smoothly drawn icon has many shades, so more than four colours tells it from a plain
    // background or a single grid line.
    EXPECT_GT(colours(1), 4u);  // the icon's shades
}

} // namespace
} // namespace tw
