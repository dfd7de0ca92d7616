#pragma once
// The signals that end a session (SIGTERM, SIGHUP, SIGINT) handed to the
// event loop: the handler only writes the signal's number to a socket pair,
// whose reading end a socket notifier watches on the main thread, where the
// program quits as it does from the menu.

#include <QObject>

#include <functional>

class QSocketNotifier;

class SessionSignals : public QObject {
    Q_OBJECT
public:
    // `received` runs on the main thread, once per signal delivered.
    explicit SessionSignals(std::function<void(int signal)> received, QObject* parent = nullptr);
    // Restores the handlers there were.
    ~SessionSignals() override;
    // False when the pair or a handler could not be made (the signal then
    // keeps its former handling).
    bool isInstalled() const { return m_installed; }

private:
    void readSignals();

    std::function<void(int)> m_received;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};
