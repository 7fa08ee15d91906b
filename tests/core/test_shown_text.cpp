// What views show of a user text: short texts as they are, long ones cut to
// a bounded prefix by code points, never inside a surrogate pair.
#include "app/models/shown_text.h"

#include <gtest/gtest.h>

using qor::shown_text;

TEST(ShownText, ShortTextsStayAndLongOnesAreCutByCodePoints) {
    EXPECT_EQ(shown_text(QString()), QString());
    const QString at_limit(qor::kShownTextLimit, QLatin1Char('a'));
    EXPECT_EQ(shown_text(at_limit), at_limit);
    // A short text is handed back itself, not copied.
    EXPECT_EQ(shown_text(at_limit).constData(), at_limit.constData());

    const QString over = at_limit + QLatin1Char('b');
    EXPECT_EQ(shown_text(over), at_limit + QChar(0x2026));

    // 3 code points that are 6 UTF-16 units: within a limit of 3.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82");
    EXPECT_EQ(shown_text(emoji, 3), emoji);
    // Cut after 2 code points, the pair of the third left whole out.
    EXPECT_EQ(shown_text(emoji + QLatin1Char('x'), 2), emoji.left(4) + QChar(0x2026));
    EXPECT_EQ(shown_text(QStringLiteral("abc"), 0), QString(QChar(0x2026)));

    const QString huge(50'000'000, QLatin1Char('W'));
    const QString shown = shown_text(huge);
    EXPECT_EQ(shown.size(), qor::kShownTextLimit + 1);
    EXPECT_TRUE(shown.startsWith(QStringLiteral("WWW")));
}
