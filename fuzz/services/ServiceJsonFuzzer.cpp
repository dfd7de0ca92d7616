// Every reply parser of the online services on arbitrary bytes: no crash,
// and what they give back is what they promise (non-empty names, tokens
// and session ids).

#include "platform/services/DropboxClient.h"
#include "platform/services/SoundCloudClient.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    HttpClient::jsonObject(body);
    if (const auto name = SoundCloudClient::accountName(body); name && name->trimmed().isEmpty())
        std::abort();
    if (const auto name = DropboxClient::accountName(body); name && name->trimmed().isEmpty())
        std::abort();
    if (const auto id = DropboxClient::sessionId(body); id && id->isEmpty())
        std::abort();
    if (const auto tokens = OAuthTokens::fromReply(body); tokens && tokens->accessToken.isEmpty())
        std::abort();
    return 0;
}
