#pragma once
// Home and the XDG folders of a test program point into a temporary folder
// for its life, so tests never read or write the user's own settings, support
// folder or music folder. A program started again from a test (GoogleTest's
// death tests, or a child a test starts itself) inherits the folder through
// SONAVEL_TEST_HOME rather than making one: it may end by exit(), which never
// removes a folder of main's.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class TestHome {
public:
    TestHome()
    {
        QByteArray root = qgetenv("SONAVEL_TEST_HOME");
        if (root.isEmpty()) {
            m_folder = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                       + QStringLiteral("/sonavel-test-home-XXXXXX"));
            if (!m_folder->isValid())
                return;
            root = QFile::encodeName(m_folder->path());
            qputenv("SONAVEL_TEST_HOME", root);
        }
        qputenv("HOME", root);
        qputenv("XDG_CONFIG_HOME", root + "/.config");
        qputenv("XDG_DATA_HOME", root + "/.local/share");
        qputenv("XDG_CACHE_HOME", root + "/.cache");
        qputenv("XDG_MUSIC_DIR", root + "/Music");
        m_root = root;
    }

    // Empty when no folder could be made.
    QByteArray root() const { return m_root; }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QByteArray m_root;
};
