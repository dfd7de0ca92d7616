#pragma once
// The wave fuzzers' shared set-up, and a format reader run over fuzzer bytes
// written to one scratch file.

#include "project/core/QBLBufferList.h"
#include "project/files/QBLAudioFileContent.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

#include <unistd.h>

// One QCoreApplication for the whole run, made on the first input.
inline void fuzzApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

template <class Content>
int fuzzFormat(const uint8_t* data, size_t size, const char* extension)
{
    fuzzApplication();
    static const QString path = QDir::tempPath() + QStringLiteral("/sonavel-fuzz-%1.%2").arg(getpid()).arg(extension);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    Content content;
    content.setURL(QUrl::fromLocalFile(path));
    if (!Content::supportsURL(content.URL()) || !content.parse())
        return 0;
    if (content.numberOfChannels() > 64)
        return 0;
    auto list = QBLAudioBufferList::withChannels(content.numberOfChannels(), 512);
    if (list) {
        content.getAudio(*list, 0);
        if (content.frames() > 0)
            content.getAudio(*list, content.frames() - 1);
    }
    return 0;
}
