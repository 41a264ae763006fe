#include "ConsoleGuard.h"
#include "RemoteConsole.h"
#include "StatusServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace parking;
using namespace std::chrono_literals;

namespace {

const ConsoleGuard::Time T0{};

TEST(ConsoleGuard, OneOpeningASecondPerBarrierAndTenActionsAMinute)
{
    ConsoleGuard guard;
    EXPECT_TRUE(guard.allow(StationRole::Entrance, T0));
    EXPECT_FALSE(guard.allow(StationRole::Entrance, T0 + 999ms)) << "the same barrier within a second";
    EXPECT_TRUE(guard.allow(StationRole::Exit, T0 + 999ms)) << "the other barrier is not held back";
    EXPECT_TRUE(guard.allow(StationRole::Entrance, T0 + 1s));
    // Seven more of anything make ten in the minute; the eleventh waits.
    for (int i = 0; i < 7; ++i)
        EXPECT_TRUE(guard.allow(std::nullopt, T0 + 2s)) << i;
    EXPECT_FALSE(guard.allow(std::nullopt, T0 + 3s));
    EXPECT_FALSE(guard.allow(StationRole::Exit, T0 + 59s));
    EXPECT_TRUE(guard.allow(std::nullopt, T0 + 60s)) << "the first action has left the minute";
}

TEST(ConsoleGuard, AnAnswerIsRememberedForAMinute)
{
    ConsoleGuard guard;
    guard.remember("k", {200, "first"}, T0);
    ASSERT_TRUE(guard.earlierAnswer("k", T0 + 59s).has_value());
    EXPECT_EQ(guard.earlierAnswer("k", T0 + 59s)->body, QByteArray("first"));
    EXPECT_FALSE(guard.earlierAnswer("other", T0 + 1s).has_value());
    EXPECT_FALSE(guard.earlierAnswer("k", T0 + 60s).has_value());
}

// Records what the console asked for; refuses counts the box would refuse.
class RecordedActions final : public ConsoleActions {
public:
    Outcome openBarrier(StationRole station, const QString& from, const QString& operatorName) override
    {
        calls << QStringLiteral("open %1 %2%3").arg(stationNumber(station)).arg(from, operatorName.isEmpty() ? QString() : QLatin1Char(' ') + operatorName);
        return {inService, inService ? QString() : QStringLiteral("not in service"), std::nullopt};
    }
    Outcome setFreeSpaces(const QString& value, const QString& from, const QString&) override
    {
        calls << QStringLiteral("spaces |%1| %2").arg(value, from);
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok || n < 0 || n > 120)
            return {false, QStringLiteral("NO SE PUEDEN ACTUALIZAR LAS PLAZAS"), std::nullopt};
        return {true, {}, n};
    }
    void note(const QString& line) override { notes << line; }
    bool inService = true;
    QStringList calls;
    QStringList notes;
};

ConsoleRequest open(const QByteArray& body, const QByteArray& key = {}, const QString& operatorName = {})
{
    return {"/api/open", "application/json", body, key, QStringLiteral("192.0.2.10"), operatorName};
}

ConsoleRequest spaces(const QByteArray& body)
{
    return {"/api/spaces", "application/json; charset=utf-8", body, {}, QStringLiteral("192.0.2.10"), {}};
}

QJsonObject json(const ConsoleGuard::Answer& a)
{
    return QJsonDocument::fromJson(a.body).object();
}

TEST(RemoteConsole, AnswersEachRequestWithWhatWasDoneOrWhyNot)
{
    struct Case {
        const char* name;
        ConsoleRequest request;
        int status;
        const char* call; // what reached the stations; empty: nothing
    };
    const Case cases[] = {
        {"open the entrance", open(R"({"station": 1})"), 200, "open 1 192.0.2.10"},
        {"open the exit", open(R"({"station": 2})"), 200, "open 2 192.0.2.10"},
        {"no such station", open(R"({"station": 3})"), 400, ""},
        {"station as text", open(R"({"station": "1"})"), 400, ""},
        {"station with a fraction", open(R"({"station": 1.5})"), 400, ""},
        {"not JSON", open("station=1"), 400, ""},
        {"a JSON array", open("[1]"), 400, ""},
        {"wrong type", {"/api/open", "text/plain", R"({"station": 1})", {}, {}, {}}, 415, ""},
        {"no type", {"/api/open", {}, R"({"station": 1})", {}, {}, {}}, 415, ""},
        {"a count", spaces(R"({"value": 37})"), 200, "spaces |37| 192.0.2.10"},
        {"a count as text goes through the box's rules", spaces(R"({"value": "12"})"), 200, "spaces |12| 192.0.2.10"},
        {"above the capacity", spaces(R"({"value": 500})"), 400, "spaces |500| 192.0.2.10"},
        {"negative", spaces(R"({"value": -1})"), 400, "spaces |-1| 192.0.2.10"},
        {"a fraction", spaces(R"({"value": 2.5})"), 400, "spaces |2.5| 192.0.2.10"},
        {"no value", spaces(R"({})"), 400, ""},
        {"a value of the wrong kind", spaces(R"({"value": true})"), 400, ""},
    };
    for (const Case& c : cases) {
        RecordedActions actions;
        RemoteConsole console(actions);
        const auto answer = console.handle(c.request, T0);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.toStdString();
        EXPECT_EQ(json(answer)[QStringLiteral("done")].toBool(), c.status == 200) << c.name;
        if (c.status != 200) {
            EXPECT_FALSE(json(answer)[QStringLiteral("reason")].toString().isEmpty()) << c.name;
        }
        EXPECT_EQ(actions.calls.join(QLatin1Char(',')), QString::fromUtf8(c.call)) << c.name;
    }
}

TEST(RemoteConsole, ARetryWithTheSameKeyIsAnsweredWithoutActingAgain)
{
    RecordedActions actions;
    RemoteConsole console(actions);
    const auto first = console.handle(open(R"({"station": 1})", "abc"), T0);
    const auto retry = console.handle(open(R"({"station": 1})", "abc"), T0 + 100ms);
    EXPECT_EQ(retry.status, first.status);
    EXPECT_EQ(retry.body, first.body);
    EXPECT_EQ(actions.calls.size(), 1) << "the barrier opened once";
    // Another key is another request (and here, too soon for the barrier).
    EXPECT_EQ(console.handle(open(R"({"station": 1})", "def"), T0 + 200ms).status, 429);
    // After the window the key is forgotten: the request is a new one.
    EXPECT_EQ(console.handle(open(R"({"station": 1})", "abc"), T0 + 61s).status, 200);
    EXPECT_EQ(actions.calls.size(), 2);
    EXPECT_EQ(console.handle(open(R"({"station": 1})", QByteArray(200, 'k')), T0 + 70s).status, 400);
    // A request refused before it reached the stations is not remembered.
    EXPECT_EQ(console.handle({"/api/open", "text/plain", "{}", "ghi", {}, {}}, T0 + 80s).status, 415);
    EXPECT_EQ(console.handle(open(R"({"station": 2})", "ghi"), T0 + 80s).status, 200);
}

TEST(RemoteConsole, TooManyActionsAreRefusedAndSaid)
{
    RecordedActions actions;
    RemoteConsole console(actions);
    for (int i = 0; i < ConsoleGuard::ActionsPerMinute; ++i)
        ASSERT_EQ(console.handle(spaces(R"({"value": 10})"), T0 + std::chrono::seconds(i)).status, 200) << i;
    const auto refused = console.handle(spaces(R"({"value": 10})"), T0 + 30s);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(actions.calls.size(), ConsoleGuard::ActionsPerMinute);
    ASSERT_EQ(actions.notes.size(), 1);
    EXPECT_TRUE(actions.notes.front().contains(QStringLiteral("192.0.2.10")));
}

TEST(RemoteConsole, ABarrierThatCannotOpenNowIsAConflict)
{
    RecordedActions actions;
    actions.inService = false;
    RemoteConsole console(actions);
    EXPECT_EQ(console.handle(open(R"({"station": 1})"), T0).status, 409);
}

TEST(RemoteConsole, MetricsCountEachActionByOutcome)
{
    RecordedActions actions;
    RemoteConsole console(actions);
    console.handle(open(R"({"station": 1})"), T0);
    console.handle(open(R"({"station": 1})"), T0 + 10ms);
    console.refuse("/api/spaces", 403, QStringLiteral("read key"));
    console.refuse("/api/open", 401, QStringLiteral("no key"));
    console.handle(open(R"({"station": 2})", {}, QStringLiteral("María")), T0 + 2s);
    const QByteArray m = console.metrics();
    EXPECT_TRUE(m.contains("parking_remote_actions_total{action=\"open\",outcome=\"done\",operator=\"María\"} 1\n")) << m.toStdString();
    EXPECT_EQ(actions.calls.last(), QStringLiteral("open 2 192.0.2.10 María"));
    EXPECT_TRUE(m.contains("# TYPE parking_remote_actions_total counter\n"));
    EXPECT_TRUE(m.contains("parking_remote_actions_total{action=\"open\",outcome=\"done\"} 1\n"));
    EXPECT_TRUE(m.contains("parking_remote_actions_total{action=\"open\",outcome=\"rate_limited\"} 1\n"));
    EXPECT_TRUE(m.contains("parking_remote_actions_total{action=\"spaces\",outcome=\"forbidden\"} 1\n"));
    EXPECT_TRUE(m.contains("parking_remote_actions_total{action=\"open\",outcome=\"unauthorized\"} 1\n"));
}

// ---- the [Estado] section ----------------------------------------------------

StatusSettings settings(const QString& address, const QString& key, const QString& operatorKey)
{
    return {QStringLiteral("8080"), address, key, operatorKey, {}, {}, {}};
}

TEST(StatusOptions, AnOperatorKeyThatCannotBeSafeStopsThePage)
{
    const QString strong = QStringLiteral("0123456789abcdef");
    struct Case {
        const char* name;
        StatusSettings settings;
        const char* fault; // empty: starts
    };
    const Case cases[] = {
        {"loopback, operator key", settings(QString(), QString(), strong), ""},
        {"short operator key", settings(QString(), QString(), QStringLiteral("0123456789abcde")), "menos de 16"},
        {"same as the read key", settings(QString(), strong, strong), "igual que Clave"},
        {"off loopback without TLS", settings(QStringLiteral("0.0.0.0"), QStringLiteral("read"), strong),
         "hace falta [Estado] Certificado"},
        {"off loopback, read key only", settings(QStringLiteral("0.0.0.0"), QStringLiteral("read"), QString()), ""},
        {"a certificate without its key",
         {QStringLiteral("8080"), {}, {}, {}, QStringLiteral("/nonexistent.pem"), {}, {}}, "van juntos"},
        {"unreadable certificate",
         {QStringLiteral("8080"), {}, {}, {}, QStringLiteral("/nonexistent.pem"), QStringLiteral("/nonexistent.key"), {}},
         "Certificado no se puede leer"},
    };
    for (const Case& c : cases) {
        const auto options = StatusServer::fromConfig(c.settings);
        if (!*c.fault) {
            EXPECT_TRUE(options && options->has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(options) << c.name;
        EXPECT_TRUE(options.error().contains(QString::fromUtf8(c.fault))) << c.name << ": " << options.error().toStdString();
        EXPECT_FALSE(options.error().contains(strong)) << "a key in a log line";
    }
}

TEST(StatusOptions, APrivateKeyOthersCanReadIsRefused)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QFile file(key);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN PRIVATE KEY-----\n-----END PRIVATE KEY-----\n");
    file.close();
    ::chmod(QFile::encodeName(key).constData(), 0644);
    const auto options = StatusServer::fromConfig(
        {QStringLiteral("8080"), {}, {}, {}, dir.filePath(QStringLiteral("cert.pem")), key, {}});
    ASSERT_FALSE(options);
    EXPECT_TRUE(options.error().contains(QStringLiteral("0600"))) << options.error().toStdString();
}

} // namespace
