// The manual's list of what the program does not do must say what the README says,
// in every language: a limit mended in one place and left in the other misleads users.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "test_support.h"

namespace {

QString read_text(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

QString simplified_plain(QString html) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    html.remove(tag);
    html.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    html.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return html.simplified();
}

// The bullets of the README section "What the program does not do" (continuation lines
// are indented under their bullet).
QStringList readme_limits() {
    const QStringList lines = read_text(qortest::sourceRoot() + QStringLiteral("/README.md")).split(QLatin1Char('\n'));
    QStringList items;
    bool inside = false;
    for (const QString &line : lines) {
        if (line.startsWith(QStringLiteral("## "))) {
            inside = line == QStringLiteral("## What the program does not do");
            continue;
        }
        if (!inside) continue;
        if (line.startsWith(QStringLiteral("- "))) items << line.mid(2).trimmed();
        else if (!line.trimmed().isEmpty() && !items.isEmpty()) items.last() += QLatin1Char(' ') + line.trimmed();
    }
    return items;
}

// The list items of the manual's last numbered section.
QStringList manual_limits(const QString &language) {
    const QString html =
        read_text(qortest::sourceRoot() + QStringLiteral("/resources/docs/QOR_User_Guide_%1.html").arg(language));
    const qsizetype last_heading = html.lastIndexOf(QStringLiteral("<h2"));
    if (last_heading < 0) return {};
    const QString section = html.mid(last_heading);
    QStringList items;
    static const QRegularExpression li(QStringLiteral("<li[^>]*>(.*?)</li>"),
                                       QRegularExpression::DotMatchesEverythingOption);
    for (auto it = li.globalMatch(section.left(section.indexOf(QStringLiteral("</ul>")))); it.hasNext();)
        items << simplified_plain(it.next().captured(1));
    return items;
}

TEST(ManualPages, EnglishLimitsAreTheReadmeLimits) {
    const QStringList readme = readme_limits();
    ASSERT_FALSE(readme.isEmpty());
    EXPECT_EQ(manual_limits(QStringLiteral("en")), readme);
}

TEST(ManualPages, EveryLanguageListsAsManyLimits) {
    const qsizetype count = readme_limits().size();
    for (const char *language : {"ko", "zh"})
        EXPECT_EQ(manual_limits(QString::fromLatin1(language)).size(), count) << language;
}

// Statements an earlier manual made that are no longer so.
TEST(ManualPages, NoPageSaysAWorkingFeatureIsMissing) {
    const QString en = read_text(qortest::sourceRoot() + QStringLiteral("/resources/docs/QOR_User_Guide_en.html"));
    for (const char *stale : {"are not written or read", "not available yet", "cannot yet build lines",
                              "its title reads <b>Project File</b>", "from the internet"})
        EXPECT_FALSE(en.contains(QString::fromUtf8(stale))) << stale;
}

// Claims that earlier help and manual texts made about the LOB tab and the AI banner
// and that the program contradicts: every unit has a lane (one without rows an empty
// one), the headcount enters no figure, the Temp lane takes no drop, and the Process
// List draws no check boxes.
TEST(ManualPages, NoTextClaimsWhatTheProgramDoesNot) {
    const QJsonObject table =
        QJsonDocument::fromJson(
            read_text(qortest::sourceRoot() + QStringLiteral("/resources/i18n/translations.json")).toUtf8())
            .object();
    ASSERT_FALSE(table.isEmpty());
    struct Row {
        const char *language, *page, *claim;
    };
    const Row rows[] = {
        {"English", "help:lob_overview", "are not shown"},
        {"Korean", "help:lob_overview", "표시되지 않습니다"},
        {"Chinese", "help:lob_overview", "不会显示"},
        {"English", "help:lob_display_options", "headcount"},
        {"Korean", "help:lob_display_options", "인원"},
        {"Chinese", "help:lob_display_options", "人数"},
        {"English", "key:ai.scope_single_hint", "checkbox"},
        {"Korean", "key:ai.scope_single_hint", "체크박스"},
        {"Chinese", "key:ai.scope_single_hint", "复选框"},
        {"English", "key:manual_content", "to the Temp lane"},
        {"Korean", "key:manual_content", "임시 레인으로 드래그"},
        {"Chinese", "key:manual_content", "拖到其他泳道或暂存泳道"},
        {"en", "file", "for the balance figures"},
        {"ko", "file", "밸런스 수치를 계산"},
        {"zh", "file", "计算平衡数据"},
        {"en", "file", "or to <b>Temp</b>"},
        {"ko", "file", "<b>임시</b>로 끌어"},
        {"zh", "file", "或<b>暂存</b>"},
    };
    for (const Row &row : rows) {
        const QString language = QString::fromLatin1(row.language), page = QString::fromLatin1(row.page);
        QString text;
        if (page == QLatin1String("file"))
            text = read_text(qortest::sourceRoot() +
                             QStringLiteral("/resources/docs/QOR_User_Guide_%1.html").arg(language));
        else if (page.startsWith(QLatin1String("help:")))
            text = table.value(language).toObject().value(QStringLiteral("help_topics")).toObject()
                       .value(page.mid(5)).toObject().value(QStringLiteral("body")).toString();
        else
            text = table.value(language).toObject().value(page.mid(4)).toString();
        ASSERT_FALSE(text.isEmpty()) << row.language << ' ' << row.page;
        EXPECT_FALSE(text.contains(QString::fromUtf8(row.claim), Qt::CaseInsensitive))
            << row.language << ' ' << row.page << ": " << row.claim;
    }
}

} // namespace
