/*
 * Turns one record from the helpers into an Observation. observation::parse checks and splits the
 * bytes, each field is copied into Qt types, and the payload is rewritten by textOfPayload into
 * the one-character-per-byte form.
 */
#include "core/monitor/Observation.h"

#include "core/monitor/ObservationRecord.h"

#include <cstring>

std::optional<Observation> Observation::fromRecord(const QByteArray& record) {
    const std::optional<observation::Record> parsed =
        observation::parse(record.constData(), size_t(record.size()));
    if (!parsed)
        return std::nullopt;
    Observation seen;
    // Any source other than Bridge maps to Capture; parse has already refused unknown source
    // bytes.
    seen.source = parsed->source == observation::Source::Bridge ? Source::Bridge : Source::Capture;
    seen.port = parsed->port;
    seen.server = QString::fromStdString(parsed->addressText());
    seen.handle = parsed->connection;
    seen.requestId =
        QString::fromUtf8(parsed->requestId.data(), qsizetype(parsed->requestId.size()));
    seen.text = textOfPayload(QByteArrayView(parsed->payload.data(), parsed->payload.size()));
    return seen;
}

QString Observation::textOfPayload(QByteArrayView payload) {
    // Latin-1 maps each byte 0–255 to the character with the same code, so character offsets equal
    // byte offsets.
    QString text = QString::fromLatin1(payload);
    // Runs for every captured segment: find the characters to replace rather than test each one.
    for (const char16_t special : {u'\0', u'\4'}) {
        for (qsizetype at = text.indexOf(QChar(special)); at >= 0;
             at = text.indexOf(QChar(special), at + 1))
            text[at] = QLatin1Char('.');
    }
    return text;
}
