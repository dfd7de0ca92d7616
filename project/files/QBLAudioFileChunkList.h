#pragma once
// The top-level chunks of a file in file order, one walker per container.
// Walkers report nothing: a damaged file yields the chunks found before the
// damage, and a size that would not move the walk forward ends it.

#include "project/files/QBLAudioFileChunk.h"

#include <QList>

class QBLAudioFileChunkList {
public:
    QBLAudioFileChunkList() = default;
    virtual ~QBLAudioFileChunkList() = default;

    const QList<QBLAudioFileChunkRef>& list() const { return m_list; }
    QBLAudioFileChunkRef chunkOfType(uint32_t type) const;
    QBLAudioFileChunkRef chunkOfType(uint32_t type, int16_t chunkID) const;
    QBLAudioFileChunkRef chunkOfType(uint32_t type, const QString& name) const;
    bool hasChunks() const { return !m_list.isEmpty(); }
    QString description() const;

    // All four bytes printable ASCII.
    static bool isChunkTypeValid(uint32_t type);

protected:
    QBLAudioFileChunkRef makeChunk(const std::shared_ptr<QBLFileReader>& reader, uint32_t type, uint64_t location,
                                   uint64_t dataLocation, uint64_t dataLength) const;
    virtual void configure(QBLAudioFileChunk&) const {}
    QList<QBLAudioFileChunkRef> m_list;
};

class QBLAIFFChunkList : public QBLAudioFileChunkList {
public:
    explicit QBLAIFFChunkList(const std::shared_ptr<QBLFileReader>& reader);

protected:
    void configure(QBLAudioFileChunk& chunk) const override;
};

class QBLWAVEChunkList : public QBLAudioFileChunkList {
public:
    explicit QBLWAVEChunkList(const std::shared_ptr<QBLFileReader>& reader);
    // The first chunk of the type whose data starts with the subtype code.
    QBLAudioFileChunkRef chunkOfType(uint32_t type, uint32_t subtype) const;
    using QBLAudioFileChunkList::chunkOfType;

protected:
    void configure(QBLAudioFileChunk& chunk) const override;
};

class QBLWAV64ChunkList : public QBLAudioFileChunkList {
public:
    explicit QBLWAV64ChunkList(const std::shared_ptr<QBLFileReader>& reader);

protected:
    void configure(QBLAudioFileChunk& chunk) const override;
};

class QBLCAFChunkList : public QBLAudioFileChunkList {
public:
    explicit QBLCAFChunkList(const std::shared_ptr<QBLFileReader>& reader);
    QBLAudioFileChunkRef chunkWithUUID(const QUuid& uuid) const;

protected:
    void configure(QBLAudioFileChunk& chunk) const override;
};
