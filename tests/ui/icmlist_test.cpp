// The message list's fill with a large store: the order (texts, letter case
// ignored, equal texts in listing order), the loop going on between slices,
// and what the owner and the core do to the list while it fills.
#include "uifixture.h"

#include "messages/store.h"
#include "ui/icmlist.h"

#include <algorithm>
#include <fstream>

namespace {

// The texts of a large store: mixed case, many equal up to letter case,
// some exactly equal, mailbox prefixes, listed in an order unlike theirs.
std::string textOf(int i) {
    static const char* const callers[] = {"alice", "Bob", "ALICE", "carol", "bob", "Dave"};
    std::string t = (i % 7 == 0 ? "#" + std::to_string(i % 10) + " " : std::string()) + "13/0" +
                    std::to_string(1 + (i * 7919) % 9) +
                    "/05 15:" + std::to_string(10 + (i * 31) % 50) + " " + callers[i % 6];
    return t;
}

class icmlisttest : public ::testing::Test {
protected:
    icmlisttest() {
        probe = loop.createTarget([this](unsigned, std::uintptr_t, std::intptr_t) {
            probed.push_back({list.filling(), list.count()});
            return std::intptr_t{0};
        });
    }
    ~icmlisttest() override { loop.destroyTarget(probe); }

    // Writes n records straight (the store's atomic write syncs each one,
    // which is the store's business, not the list's).
    std::vector<messages::icmentry> store(int n) {
        for (int i = 0; i < n; ++i) {
            std::string bytes = messages::recordBytes(textOf(i));
            std::ofstream(messages::recordPath(first + static_cast<unsigned>(i)), std::ios::binary)
                << bytes;
        }
        return messages::listMessages();
    }
    // The order the list must show: a stable sort of the listing by text.
    static std::vector<std::string> expectedOrder(const std::vector<messages::icmentry>& listing) {
        std::vector<std::pair<QString, std::string>> rows;
        for (const messages::icmentry& e : listing)
            rows.push_back({QString::fromStdString(messages::recordTextOrDefault(e)), e.name});
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
            return QString::compare(a.first, b.first, Qt::CaseInsensitive) < 0;
        });
        std::vector<std::string> names;
        for (const auto& r : rows)
            names.push_back(r.second);
        return names;
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < list.count(); ++i)
            names.push_back(ui::TICMList::entryOf(*list.item(i)).name);
        return names;
    }

    QApplication& qapp = uitest::app(); // before any widget
    testsupport::programdirs dirs;
    platform::virtualloop loop;
    ui::TICMList list{nullptr, loop};
    platform::targetid probe = 0;
    std::vector<std::pair<bool, int>> probed; // (filling, count) when a probe was delivered
    const messages::msgid first = 1360078440;
};

TEST_F(icmlisttest, ALargeStoreFillsInOrderInSlicesThatLetTheLoopRun) {
    std::vector<messages::icmentry> listing = store(20000);
    ASSERT_EQ(listing.size(), 20000u);
    std::vector<std::string> expected = expectedOrder(listing);

    list.fill(listing);
    EXPECT_TRUE(list.filling()) << "20 000 records are more than one slice's work";
    // Messages posted while it fills (a call's events) are each delivered
    // between two slices, not after the whole fill.
    for (int i = 0; i < 3; ++i)
        loop.post(probe, 1, 0, 0);
    loop.runUntilIdle();
    ASSERT_EQ(probed.size(), 3u);
    EXPECT_TRUE(probed[2].first) << "the third message waited for the whole fill";

    EXPECT_FALSE(list.filling());
    EXPECT_EQ(shownNames(), expected);
    // Each entry carries its own record, and is found by its name.
    for (int row : {0, 777, 19999}) {
        messages::icmentry e = ui::TICMList::entryOf(*list.item(row));
        EXPECT_EQ(list.item(row)->text().toStdString(), messages::recordTextOrDefault(e));
        EXPECT_EQ(list.find(e.name), list.item(row));
    }
}

// While the list fills, the core lists new messages (recovered ones, which
// are in the listing too) and the owner deletes one: each message is listed
// once, in its place, and a deleted one stays out.
TEST_F(icmlisttest, WhatHappensDuringAFillKeepsOneEntryPerMessageInOrder) {
    std::vector<messages::icmentry> listing = store(5000);
    list.fill(listing);
    ASSERT_TRUE(list.filling());

    const messages::icmentry& recovered = listing[4321];
    list.add(recovered, QString::fromStdString(messages::recordTextOrDefault(recovered)));
    messages::icmentry fresh{messages::recordName(first + 9000), first + 9000};
    list.add(fresh, QStringLiteral("13/04/05 15:30 newcomer"));
    // Another recovered one shows at once, and the owner deletes it.
    const messages::icmentry& gone = listing[100];
    std::string deleted = gone.name;
    delete list.add(gone, QString::fromStdString(messages::recordTextOrDefault(gone)));
    loop.runUntilIdle();

    std::vector<std::string> expected = expectedOrder(listing);
    expected.erase(std::find(expected.begin(), expected.end(), deleted));
    std::vector<std::string> shown = shownNames();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), recovered.name), 1);
    EXPECT_EQ(list.find(deleted), nullptr);
    // Every entry in order of its text (one announced early goes before
    // the fill's entries of an equal text: they came after it).
    for (int i = 1; i < list.count(); ++i)
        ASSERT_LE(
            QString::compare(list.item(i - 1)->text(), list.item(i)->text(), Qt::CaseInsensitive),
            0)
            << "row " << i;
    auto at = std::find(shown.begin(), shown.end(), fresh.name);
    ASSERT_NE(at, shown.end());
    shown.erase(at);
    std::sort(shown.begin(), shown.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);

    // A new fill replaces one under way: no entry twice.
    list.fill(listing);
    list.fill(listing);
    loop.runUntilIdle();
    EXPECT_EQ(shownNames(), expectedOrder(messages::listMessages()));
}

} // namespace
