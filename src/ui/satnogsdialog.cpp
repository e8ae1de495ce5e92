// The SatNOGS DB import of the window.
#include "satnogsdialog.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFormLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>
#include <mutex>

#include "satnogsjob.h"
#include "satnogstoken.h"
#include "sids.h"

namespace kestrel::ui {

namespace {

// This address is used when no server is saved, and it is named in the server-address error.
constexpr const char* kDefaultServer = "https://db.satnogs.org";
// The progress label is refreshed every 200 ms, which is five times a second.
constexpr int kRefreshMs = 200;

// Numbers use English grouping whatever the system locale: 1234567 gives 1,234,567.
QString Grouped(uint64_t n) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(n)); }

// Milliseconds since the epoch are shown as a UTC time to the second.
QString TimeText(int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// What the fetch has come to, handed from its thread to the progress dialog.
struct Shared {
    // The mutex guards progress and said: the fetch thread writes them and the timer on the GUI
    // thread reads them.
    std::mutex mutex;
    SatnogsFetchProgress progress;
    QString said;  // the latest wait or retry
};

// The text gives the frames so far, the time reached, and a rate truncated to whole frames, so
// 12,000 frames over 8 seconds gives 1,500 frames/s; a wait or retry goes on a second line.
QString ProgressText(const SatnogsFetchProgress& progress, const QString& said) {
    QString text = QStringLiteral("%1 frames").arg(Grouped(progress.frames));
    if (progress.reachedMs) text += QStringLiteral(", up to %1 UTC").arg(TimeText(*progress.reachedMs));
    if (progress.seconds > 0)
        text += QStringLiteral(", %1 frames/s").arg(Grouped(static_cast<uint64_t>(static_cast<double>(progress.frames) / progress.seconds)));
    if (!said.isEmpty()) text += QStringLiteral("\n") + said;
    return text;
}

}  // namespace

// The choice is checked field by field and the first problem comes back as a message; when there
// is none, options hold the trimmed server, NORAD ID and token, the user agent and the time span.
std::optional<QString> SatnogsFetchOptions(const SatnogsChoice& choice, link::FetchOptions& options) {
    const QString server = choice.server.trimmed();
    // The address must parse strictly, use http or https and name a host, so a bare host name
    // without a scheme is refused.
    const QUrl url(server, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty())
        return QStringLiteral("The server address must be an http:// or https:// address, such as %1.").arg(kDefaultServer);
    bool number = false;
    // The NORAD ID must be a whole number above zero; it is written back through QString::number,
    // so 043017 is sent as 43017.
    const qlonglong norad = choice.norad.trimmed().toLongLong(&number);
    if (!number || norad <= 0) return QStringLiteral("The NORAD ID must be the satellite's catalogue number, such as 43017.");
    const QString token = choice.token.trimmed();
    if (token.isEmpty()) return QStringLiteral("SatNOGS DB needs your API token: see your profile page there.");
    options.server = server.toStdString();
    options.norad = QString::number(norad).toStdString();
    options.token = token.toStdString();
    options.userAgent = std::string("kestrel-decoder/") + KESTREL_VERSION;
    // Both bounds are cleared first, so an empty field leaves its bound open even when options
    // came in with one.
    options.sinceMs.reset();
    options.untilMs.reset();
    // Each field is tied to its bound and to the name its message uses, so one loop checks both
    // From and To.
    const struct {
        const QString& text;
        std::optional<int64_t>& ms;
        const char* name;
    } spans[] = {{choice.since, options.sinceMs, "From"}, {choice.until, options.untilMs, "To"}};
    for (const auto& span : spans) {
        if (span.text.trimmed().isEmpty()) continue;
        span.ms = SatnogsOptionTimeMs(span.text.trimmed().toStdString());
        if (!span.ms)
            return QStringLiteral("%1 needs a UTC time such as 2026-06-01 or 2026-06-01 12:00:00, or nothing.")
                .arg(QLatin1String(span.name));
    }
    // Equal bounds pass; only a From later than To is refused.
    if (options.sinceMs && options.untilMs && *options.sinceMs > *options.untilMs)
        return QStringLiteral("From must come before To.");
    return std::nullopt;
}

SatnogsDialog::SatnogsDialog(const SatnogsPlace& place, QWidget* parent) : QDialog(parent), place_(place) {
    setWindowTitle(QStringLiteral("Import from SatNOGS DB"));
    // The server and NORAD ID come from the INI settings file, with the server falling back to the
    // default; the token is not read from there.
    const QSettings settings(place_.settingsFile, QSettings::IniFormat);
    server_ = new QLineEdit(settings.value(QStringLiteral("satnogs/server"), QLatin1String(kDefaultServer)).toString());
    norad_ = new QLineEdit(settings.value(QStringLiteral("satnogs/norad")).toString());
    // The validator lets in only the numbers 1 to 999999999.
    norad_->setValidator(new QIntValidator(1, 999999999, norad_));
    norad_->setPlaceholderText(QStringLiteral("e.g. 43017"));
    token_ = new QLineEdit;
    token_->setEchoMode(QLineEdit::Password);  // shown masked, never in clear
    token_->setPlaceholderText(QStringLiteral("your API key from your SatNOGS DB profile"));
    keepToken_ = new QCheckBox(QStringLiteral("Keep the token for this server (readable by you only)"));
    keepToken_->setChecked(true);
    since_ = new QLineEdit;
    since_->setPlaceholderText(QStringLiteral("empty: from where the last fetch ended"));
    until_ = new QLineEdit;
    until_->setPlaceholderText(QStringLiteral("empty: up to now"));
    // The token kept for the server shown is loaded here and again each time the server is edited;
    // when none is kept, the token field keeps what it already holds.
    FillKeptToken();
    connect(server_, &QLineEdit::editingFinished, this, &SatnogsDialog::FillKeptToken);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Server:"), server_);
    form->addRow(QStringLiteral("&NORAD ID:"), norad_);
    form->addRow(QStringLiteral("&Token:"), token_);
    form->addRow(QString(), keepToken_);
    form->addRow(QStringLiteral("&From (UTC):"), since_);
    form->addRow(QStringLiteral("T&o (UTC):"), until_);
    auto* where = new QLabel(QStringLiteral("Frames go to the archive %1. Please fetch at most every few minutes: "
                                            "the server throttles busy clients.")
                                 .arg(place_.archive));
    where->setWordWrap(true);
    problem_ = new QLabel;
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00000"));
    problem_->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Fetch"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SatnogsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SatnogsDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(where);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
    setMinimumWidth(480);
    // The first field still to fill.
    (norad_->text().isEmpty() ? norad_ : token_->text().isEmpty() ? token_ : since_)->setFocus();
}

void SatnogsDialog::FillKeptToken() {
    const auto kept = ReadSatnogsToken(place_.configFolder.toStdString(), server_->text().trimmed().toStdString());
    if (kept) token_->setText(QString::fromStdString(*kept));
}

SatnogsChoice SatnogsDialog::Choice() const {
    return {server_->text(), norad_->text(), token_->text(), since_->text(), until_->text(), keepToken_->isChecked()};
}

void SatnogsDialog::accept() {
    link::FetchOptions options;
    // This is the same check the fetch makes: a problem is shown in red and the dialog stays open,
    // and the options are used only for the check.
    if (const auto problem = SatnogsFetchOptions(Choice(), options)) {
        problem_->setText(*problem);
        problem_->show();
        return;
    }
    QDialog::accept();
}

SatnogsRunResult RunSatnogsFetch(QWidget* parent, const QString& archive, const link::FetchOptions& given,
                                 const std::function<void(QProgressDialog&)>& watch) {
    // cancel reaches the fetch through its options; the thread lambda captures cancel, options,
    // shared, result and where by reference, so it must have finished before this function
    // returns.
    std::atomic<bool> cancel{false};
    link::FetchOptions options = given;
    options.cancel = &cancel;
    Shared shared;
    SatnogsFetchResult result;
    const std::string where = archive.toStdString();
    QThread* thread = QThread::create([&] {
        result = FetchSatnogsIntoArchive(
            where, options,
            [&shared](const SatnogsFetchProgress& progress) {
                const std::lock_guard lock(shared.mutex);
                shared.progress = progress;
                shared.said.clear();
            },
            [&shared](const std::string& text) {
                const std::lock_guard lock(shared.mutex);
                shared.said = QString::fromStdString(text);
            });
    });

    // The server is shown without any user name or password in its address.
    QProgressDialog progress(QStringLiteral("Asking %1…").arg(QString::fromStdString(WithoutUserInfo(options.server))),
                             QStringLiteral("Cancel"), 0, 0, parent);
    progress.setWindowTitle(QStringLiteral("Import from SatNOGS DB"));
    progress.setWindowModality(Qt::WindowModal);
    // The dialog shows at once and is neither closed nor reset by itself, so it stays up until the
    // fetch ends.
    progress.setMinimumDuration(0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumWidth(420);
    // Only the first cancel takes effect; later ones leave the label on the cancelling text.
    const auto cancelNow = [&] {
        if (cancel) return;
        cancel = true;
        progress.setLabelText(QStringLiteral("Cancelling: what was fetched so far is being archived…"));
    };
    QObject::connect(&progress, &QProgressDialog::canceled, &progress, cancelNow);
    QEventLoop loop;
    // The loop below runs until the thread ends, keeping the dialog and the timer live in the
    // meantime.
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    QTimer refresh;
    QObject::connect(&refresh, &QTimer::timeout, &progress, [&] {
        // Polling wasCanceled takes up a cancel on the next tick as well as through the signal,
        // and cancelNow ignores a repeat.
        if (progress.wasCanceled()) cancelNow();
        if (!cancel) {
            const std::lock_guard lock(shared.mutex);
            // The label keeps its first text until a frame or a message arrives, and it stops
            // changing after a cancel.
            if (shared.progress.frames > 0 || !shared.said.isEmpty())
                progress.setLabelText(ProgressText(shared.progress, shared.said));
        }
        // watch receives the dialog on every tick.
        if (watch) watch(progress);
    });
    refresh.start(kRefreshMs);
    progress.show();
    thread->start();
    loop.exec();
    // finished has fired, yet wait makes sure the thread has ended before it is deleted and before
    // the locals it uses go out of scope.
    thread->wait();
    delete thread;
    refresh.stop();
    progress.close();

    SatnogsRunResult run;
    // An archive that could not be opened gives the same text as both error and status, with no
    // counts.
    if (!result.opened) {
        run.error = QStringLiteral("Cannot use the archive %1").arg(QString::fromStdString(result.archiveWhy));
        run.status = run.error;
        return run;
    }
    const auto& outcome = result.outcome;
    run.frames = outcome.frames;
    run.newFrames = result.counts.newFrames;
    run.cancelled = outcome.cancelled;
    const QString counts = QStringLiteral("%1 frames fetched, %2 new in the archive")
                               .arg(Grouped(outcome.frames), Grouped(result.counts.newFrames));
    // Complete, cancelled, refused token and any other stop are told apart in that order; only a
    // refused token or another stop sets an error, and only a refused token sets tokenRefused.
    if (outcome.complete) {
        run.status = QStringLiteral("SatNOGS DB: %1").arg(counts);
        if (outcome.badItems > 0) run.status += QStringLiteral("; %1 items held no frame and time").arg(Grouped(outcome.badItems));
        if (!result.positionProblem.empty()) run.status += QStringLiteral("; ") + QString::fromStdString(result.positionProblem);
    } else if (outcome.cancelled) {
        run.status = QStringLiteral("SatNOGS DB fetch cancelled: %1; the next fetch asks again").arg(counts);
    } else if (outcome.tokenRefused) {
        run.tokenRefused = true;
        run.error = QStringLiteral("SatNOGS DB refused the token. Check it: SatNOGS DB shows yours on your profile "
                                   "page, under API key.");
        run.status = QStringLiteral("SatNOGS DB refused the token");
    } else {
        run.error = QStringLiteral("The fetch from SatNOGS DB stopped: %1.\n\nWhat was fetched (%2) is archived; the "
                                   "next fetch asks again.")
                        .arg(QString::fromStdString(outcome.why), counts);
        run.status = QStringLiteral("SatNOGS DB fetch stopped: %1").arg(QString::fromStdString(outcome.why));
    }
    // A write failure is added to both texts; the blank line goes in only when error already holds
    // a message.
    if (!result.archived) {
        run.error += QStringLiteral("%1Not every frame could be written to the archive %2.")
                         .arg(run.error.isEmpty() ? QString() : QStringLiteral("\n\n"), archive);
        run.status += QStringLiteral("; not every frame could be archived");
    }
    return run;
}

std::optional<SatnogsRunResult> ImportFromSatnogs(QWidget* parent, const SatnogsPlace& place, const SatnogsAsk& ask,
                                                  const std::function<void(QProgressDialog&)>& watch) {
    SatnogsDialog dialog(place, parent);
    std::optional<SatnogsChoice> choice;
    // When ask is given, it supplies the choice from the dialog instead of running it; an empty
    // choice stops here with no result.
    if (ask) choice = ask(dialog);
    else if (dialog.exec() == QDialog::Accepted) choice = dialog.Choice();
    if (!choice) return std::nullopt;
    link::FetchOptions options;
    // An invalid choice returns a result carrying the problem in its first two fields and fetches
    // nothing.
    if (const auto problem = SatnogsFetchOptions(*choice, options)) return SatnogsRunResult{*problem, *problem};
    {
        QSettings settings(place.settingsFile, QSettings::IniFormat);
        // A password in the address is never kept: the next fetch asks for it again.
        settings.setValue(QStringLiteral("satnogs/server"),
                          QString::fromStdString(WithoutUserInfo(choice->server.trimmed().toStdString())));
        settings.setValue(QStringLiteral("satnogs/norad"), choice->norad.trimmed());
    }
    std::string why;
    // With the box unchecked an empty token is stored, which forgets any token kept for this
    // server.
    const bool kept = KeepSatnogsToken(place.configFolder.toStdString(), choice->server.trimmed().toStdString(),
                                       choice->keepToken ? options.token : std::string(), why);
    SatnogsRunResult run = RunSatnogsFetch(parent, place.archive, options, watch);
    // A failure to keep the token does not stop the fetch; it is reported in the status
    // afterwards.
    if (!kept) run.status += QStringLiteral("; the token was not kept: ") + QString::fromStdString(why);
    // A token the server refused is not filled in again next time.
    if (run.tokenRefused && choice->keepToken &&
        !KeepSatnogsToken(place.configFolder.toStdString(), choice->server.trimmed().toStdString(), std::string(), why))
        run.status += QStringLiteral("; the refused token could not be forgotten: ") + QString::fromStdString(why);
    return run;
}

}  // namespace kestrel::ui
