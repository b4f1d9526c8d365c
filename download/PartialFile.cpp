#include "download/PartialFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

PartialFile::PartialFile(const QString& target)
    : m_target(target), m_file(target + QStringLiteral(".part")) {}

PartialFile::~PartialFile() {
    cancelWriting();
}

bool PartialFile::open() {
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

bool PartialFile::commit() {
    if (!m_file.isOpen())
        return false;
    const bool flushed = m_file.flush();
    m_file.close();
    if (!flushed || m_file.error() != QFileDevice::NoError) {
        cancelWriting();
        return false;
    }
    // rename(2) replaces the target in one step; QFile::rename refuses an existing target.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                    QFile::encodeName(m_target).constData()) != 0) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        cancelWriting();
        return false;
    }
    m_committed = true;
    return true;
}

void PartialFile::cancelWriting() {
    if (m_committed)
        return;
    m_file.close();
    m_file.remove();
}
