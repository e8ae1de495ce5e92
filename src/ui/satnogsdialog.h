// File > "Import from SatNOGS DB…": the dialog that asks for the server, the
// satellite, the token and the span, and the fetch into the mission archive that
// runs off the GUI thread under a progress dialog that can cancel it.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

#include "satnogsfetcher.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressDialog;

namespace kestrel::ui {

// Where an import from SatNOGS DB goes and what it remembers.
struct SatnogsPlace {
    QString archive;       // the mission archive: a SQLite file or a PostgreSQL URL
    QString configFolder;  // the user's config folder: the token file
    QString settingsFile;  // the server and satellite last asked for
};

struct SatnogsChoice {
    QString server, norad, token, since, until;
    bool keepToken = true;
};

// The fetch a choice asks for; the problem in words when it asks for none.
std::optional<QString> SatnogsFetchOptions(const SatnogsChoice& choice, link::FetchOptions& options);

class SatnogsDialog : public QDialog {
    Q_OBJECT
public:
    SatnogsDialog(const SatnogsPlace& place, QWidget* parent = nullptr);
    SatnogsChoice Choice() const;
    // An accepted choice is one that can be fetched.
    void accept() override;

    QLineEdit* ServerEdit() const { return server_; }
    QLineEdit* NoradEdit() const { return norad_; }
    QLineEdit* TokenEdit() const { return token_; }
    QLineEdit* SinceEdit() const { return since_; }
    QLineEdit* UntilEdit() const { return until_; }
    QCheckBox* KeepTokenBox() const { return keepToken_; }
    QLabel* ProblemLabel() const { return problem_; }

private:
    void FillKeptToken();

    SatnogsPlace place_;
    QLineEdit* server_;
    QLineEdit* norad_;
    QLineEdit* token_;
    QLineEdit* since_;
    QLineEdit* until_;
    QCheckBox* keepToken_;
    QLabel* problem_;
};

struct SatnogsRunResult {
    QString status;  // for the status line
    QString error;   // for a message box; empty when the fetch went well or was cancelled
    bool cancelled = false;
    bool tokenRefused = false;  // the server refused the token: it is not kept
    uint64_t frames = 0, newFrames = 0;
};

// Fetches into the archive on a thread of its own under a progress dialog (frames
// so far, the time reached, the rate), returning when the fetch has ended.
// Cancelling keeps what was archived. watch: called on each refresh of the progress
// dialog (for tests).
SatnogsRunResult RunSatnogsFetch(QWidget* parent, const QString& archive, const link::FetchOptions& options,
                                 const std::function<void(QProgressDialog&)>& watch = {});

// The whole command: the dialog (ask stands in for it in tests), the token kept or
// forgotten as chosen, then the fetch. None when the dialog was cancelled.
using SatnogsAsk = std::function<std::optional<SatnogsChoice>(SatnogsDialog& dialog)>;
std::optional<SatnogsRunResult> ImportFromSatnogs(QWidget* parent, const SatnogsPlace& place,
                                                  const SatnogsAsk& ask = {},
                                                  const std::function<void(QProgressDialog&)>& watch = {});

}  // namespace kestrel::ui
