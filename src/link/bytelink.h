// A byte link: a line to a TNC that only opens, closes, delivers the bytes it
// receives and says when it is lost. It knows nothing of frames.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace kestrel::link {

class ByteLink : public QObject {
    Q_OBJECT
public:
    enum class State {
        Off,         // closed by its owner, or never opened
        Connecting,  // on its way to open
        Open,        // bytes can arrive
        Failed,      // could not open, or lost
    };

    using QObject::QObject;

    // Opens the line; the outcome is the new state (at once or later).
    virtual void Open() = 0;
    // Closes the line; no bytes arrive after it.
    virtual void Close() = 0;
    // Called once a second while the line is wanted: links that watch something
    // (status lines, a retry) do it here.
    virtual void Tick() {}

    State state() const { return state_; }
    // One line for the status field: what the link is doing or why it failed;
    // empty when there is nothing to say.
    QString StateText() const { return stateText_; }
    // Where the link's bytes come from, as the source of the frames received, when
    // it knows better than its settings (an audio file's path); empty otherwise.
    virtual QString Source() const { return QString(); }
    // Why the link last failed to open or was lost, without the rest of StateText;
    // empty when the other end simply ended the stream (a hang-up, a file's end).
    QString Reason() const { return reason_; }

signals:
    void BytesArrived(const QByteArray& bytes);
    // Bytes that the link dates itself because it knows better than the clock at
    // their arrival when they were received (a demodulator dates a frame by the
    // sample its last bit arrived at): at receivedMs, or at no known time (an
    // audio file without a start). A link that dates its bytes sends them all so.
    void DatedBytesArrived(const QByteArray& bytes, std::optional<qint64> receivedMs);
    // An open line was lost; StateText says why.
    void Lost();
    void StateChanged();
    // A passing message for the status line (a change in a status line of the port).
    void Notice(const QString& text);

protected:
    void SetState(State state, const QString& text, const QString& reason = QString()) {
        if (state == State::Failed) reason_ = reason;
        if (state == state_ && text == stateText_) return;
        state_ = state;
        stateText_ = text;
        emit StateChanged();
    }

private:
    State state_ = State::Off;
    QString stateText_;
    QString reason_;
};

}  // namespace kestrel::link
