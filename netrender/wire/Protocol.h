#pragma once
// The distributed-rendering protocol's numbers: ports, the command codes with their payload
// lengths, the result values inside payloads and the control sub-commands.
//
// Every integer on the wire is a 32-bit little-endian word. The manager and each render
// server talk over two TCP connections (commands on 9995, the scene and the region results on
// 9996) and find each other with UDP datagrams (queries to 9997, answers and boot
// announcements to 9998). The byte images are in CommandPacket.h, Payloads.h,
// RegionResult.h and Discovery.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace netrender {

constexpr std::uint16_t kCommandPort = 9995;
constexpr std::uint16_t kDataPort = 9996;
constexpr std::uint16_t kServerDiscoveryPort = 9997;
constexpr std::uint16_t kManagerDiscoveryPort = 9998;
constexpr int kListenBacklog = 5;

// Command codes. 50 is queued inside the server only and never travels; 203 and 209 are
// named but never sent.
enum CommandCode : int {
    CMD_CONNECT = 50,
    CMD_CONTROL = 51,
    CMD_SENDSCENE = 53,
    CMD_BEGINSEQ = 100,
    CMD_BEGINFRAME = 101,
    CMD_RENDERREGION = 102,
    CMD_GETRENDERRESULT = 103,
    CMD_ENDFRAME = 104,
    CMD_ENDSEQ = 105,
    RES_CONNECTOK = 200,
    RES_SENDSCENEOK = 201,
    RES_DONESENDSCENEOK = 202,
    RES_QUERYSERVEROK = 203,
    RES_BEGINSEQOK = 204,
    RES_BEGINFRAMEOK = 205,
    RES_RENDERREGIONOK = 206,
    RES_ENDFRAMEOK = 207,
    RES_ENDSEQOK = 208,
    RES_REFRESHIMAGE = 209,
    RES_PING = 303,
    RES_FRAMEBEGINPROGRESS = 304,
};

// Result values inside payloads (never packet codes).
enum ResultValue : int {
    RESULT_ABORTED = 300,
    RESULT_ENGAGED = 301,
    RESULT_NOTREADY = 302,
};

// Sub-commands of CMD_CONTROL.
enum ControlCommand : int {
    CTRL_ABORT = 0,
    CLTR_PING = 2,
    CTRL_SETPRIORITY = 3,
};

// The name of a code ("CMD_CONNECT"), or null for a code outside the table.
const char* codeName(int code);

// "GetCodeText::CODE(<code>), <name>", with "<UNKNOWN>" for a code outside the table.
std::string GetCodeText(int code);

// The exact payload length a packet of `code` must have on the wire; nullopt for a code that
// never travels (CMD_CONNECT) or is not in the table.
std::optional<std::size_t> wirePayloadLength(int code);

} // namespace netrender
