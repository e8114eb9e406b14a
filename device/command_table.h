#pragma once
// Command tables: the one mechanism behind the model command sets whose
// functions all share a shape (a fixed command id, a node word or the
// time-out word, a request and a reply of fixed sizes, a time-out, maybe an
// extra out). A model writes its table once, one row per command, and the
// table is expanded into
//   - the named command functions (`Z67_get_status`, ...): plain callables
//     taking the connection id first and the wait flag last, each one
//     ZXX_send_cmd transaction returning its status unchanged;
//   - a descriptor array (`Z67_commands`) that tests and tools walk.
//
// Declaring a model (in its device/zNN_comm.h):
//
//   CTAB_RECORD(Z67_params, 1398);                // opaque record, a type of its own
//   #define Z67_COMMANDS(X) (each row but the last ends in a backslash)
//       X(8201, Z67_get_params, 1000, ctab::Rep<Z67_params>)
//       X(8202, Z67_set_params, 8000, ctab::Req<Z67_params>)
//       X(8225, Z67_load_gamma_backup_params, 1000, ctab::Status)
//       X(8410, Z67_tx_buff_info, 3000, ctab::Val<int32_t>, ctab::Rep<ctab::TxInfo>)
//   Z67_COMMANDS(CTAB_FUNCTION)
//   CTAB_DESCRIPTORS(Z67_commands, Z67_COMMANDS);
//
// (The handheld family's tables, the Z67's among them, are written in the
// prefixed form of handheld_table.h, which expands to the same functions
// and descriptors and adds the member's command set.)
//
// Row: command id, function name, time-out in ms, then the parameters after
// the connection id, in order (the wait flag always comes last):
//   ctab::Node          int node address from the caller (default: node 0)
//   ctab::AtNode<n>     no parameter; the frame goes to node n
//   ctab::Req<T>        const T* request of sizeof(T) bytes
//   ctab::Val<T>        T passed by value, sent as its sizeof(T) bytes
//   ctab::ValAt<T, o>   T passed by value, sent at byte o of the request (for
//                       requests of several small numbers, in any order on
//                       the wire; 16 bytes at most)
//   ctab::ReqHead<T, n> const T* request of which the first n bytes are sent
//   ctab::Rep<T>        T* reply buffer of sizeof(T) bytes
//   ctab::InOut<T>      T* buffer sent as the request and overwritten by the reply
//   ctab::Status        int* receiving the reply's status byte (when a reply came)
//   ctab::Word          int* receiving the reply's 16-bit word (when a reply came)
//
// Reply buffers are cleared before a waiting call, so a call that gets no
// data (or too much) never leaves older bytes behind that look like a reply.
//
// Also here: the bounded writer for request records (RecordWriter), the
// family's shared request/reply layouts, the event-frame rules of the
// decoders (one short-frame rule, the spectrum layout) and the transfer-
// buffer download, parameterised by a model's traits.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

struct ZXX_frame;

namespace ctab {

// ---- Records -----------------------------------------------------------

// A fixed-size byte record. Every named record derives from it, so records
// of equal size stay distinct types.
template <std::size_t N> struct Record {
    static constexpr std::size_t kSize = N;
    uint8_t bytes[N];
};

#define CTAB_RECORD(name, size)                                                                    \
    struct name : ::ctab::Record<size> {};                                                         \
    static_assert(sizeof(name) == (size), #name " must be " #size " bytes")

// Writes little-endian numbers and texts into a record at fixed offsets,
// never outside it: a field that would end beyond the record is not written
// and clears ok().
class RecordWriter {
public:
    RecordWriter(void* record, std::size_t size) : p_(static_cast<uint8_t*>(record)), n_(size) {}
    template <std::size_t N> explicit RecordWriter(Record<N>& r) : RecordWriter(r.bytes, N) {}

    RecordWriter& u16(std::size_t offset, uint16_t v) { return number(offset, v, 2); }
    RecordWriter& u32(std::size_t offset, uint32_t v) { return number(offset, v, 4); }
    RecordWriter& i32(std::size_t offset, int32_t v) { return number(offset, uint32_t(v), 4); }
    RecordWriter& u64(std::size_t offset, uint64_t v) { return number(offset, v, 8); }
    RecordWriter& f32(std::size_t offset, float v);
    // Text into a field of `field` bytes: cut there, zero-padded, with no
    // terminating zero when it fills the field. Reads only text.size() bytes.
    RecordWriter& text(std::size_t offset, std::size_t field, std::string_view text);
    RecordWriter& bytes(std::size_t offset, const void* data, std::size_t size);
    bool ok() const { return ok_; }

private:
    RecordWriter& number(std::size_t offset, uint64_t v, std::size_t size);
    bool fits(std::size_t offset, std::size_t size);
    uint8_t* p_;
    std::size_t n_;
    bool ok_ = true;
};

// Little-endian reads from a byte block the caller has bounded.
uint16_t getU16(const uint8_t* p);
uint32_t getU32(const uint8_t* p);
uint64_t getU64(const uint8_t* p);
float getF32(const uint8_t* p);

// Text of at most `max` bytes, ending at the first zero byte (never read beyond).
inline std::string_view boundedText(const char* s, std::size_t max)
{
    return s ? std::string_view(s, strnlen(s, max)) : std::string_view();
}

// ---- Request and reply layouts shared by the handheld family ------------

struct TwoI32 : Record<8> {};              // two i32 in argument order
struct TwoU16 : Record<4> {};              // two u16 in argument order
struct I32Reserve : Record<8> {};          // i32, then 4 reserved bytes
struct RecordKey : Record<12> {};          // i32, i32, u16, u16
struct CalibSpectrumKey : Record<22> {};   // u16 A, 16-byte name, u16 B, u16 C
struct TxInfo : Record<8> {};              // 4: u32 transfer handle
struct TxRequest : Record<68> {};          // six i32, then zeros
struct TxAnswer : Record<68> {};           // 4, 8, 12: three u32 for the caller
struct ChunkRequest : Record<12> {};       // u32 offset, u32 handle, u32 second number
struct Chunk : Record<8178> {};            // u32 n, u32, n data bytes (n <= 8170)
struct WifiConnect : Record<257> {};       // u16 number, 255-byte network name
struct Autoconnect : Record<66> {};        // 64-byte text, u16 number
struct NameServers : Record<52> {};        // 20-byte text, 32-byte text
struct Ipv4Record : Record<140> {};        // texts of 64, 16, 20, 20, 20 bytes
struct Ipv6Record : Record<232> {};        // texts of 64, 16, 64, 8, 64 bytes, 16 reserved
struct CoreDepth : Record<68> {};          // f32 depth, 64 zero bytes
struct CloudAssay : Record<264> {};        // i32 first, i32 third, i32 second, zeros
struct BtConnect : Record<36> {};          // i32 number, 32-byte text
template <std::size_t N> struct Text : Record<N> {};   // a bare text field of N bytes

// The two i32 of a TwoI32 reply, each into its output when given.
inline void splitTwo(const TwoI32& r, int* first, int* second)
{
    if (first)
        *first = int(getU32(r.bytes));
    if (second)
        *second = int(getU32(r.bytes + 4));
}

inline constexpr std::size_t kChunkHeader = 8;
inline constexpr std::size_t kChunkMaxData = sizeof(Chunk) - kChunkHeader;   // 8170

// ---- Command rows --------------------------------------------------------

enum class RequestKind : uint8_t { None, Pointer, Value, InOut };
enum class OutKind : uint8_t { None, Status, Word };

// Everything one call needs; the parameter roles fill it in.
struct CallArgs {
    int node = 0;
    const void* request = nullptr;
    uint32_t requestLength = 0;
    void* reply = nullptr;
    uint32_t replyLength = 0;
    int* status = nullptr;
    int* word = nullptr;
    alignas(8) uint8_t value[16] = {};   // storage of a by-value request
};

// A call through a descriptor: pointers of the row's sizes (unused ones null).
struct Invocation {
    int conn = -1;
    int node = 0;
    void* request = nullptr;   // a Val<T> request is read from here too
    void* reply = nullptr;
    int* out = nullptr;
    int wait = 1;
};

// Runs one transaction as the row describes. The status out (or word out)
// is written only when a reply or an error reply arrived.
int send(uint16_t id, int timeoutMs, const CallArgs& a, int conn, int wait);

struct Node {
    using Param = int;
    static void apply(CallArgs& a, int node) { a.node = node; }
    static int from(const Invocation& v) { return v.node; }
};
template <int N> struct AtNode {
    static constexpr int kNode = N;
};
template <class T> struct Req {
    using Param = const T*;
    static void apply(CallArgs& a, const T* r)
    {
        a.request = r;
        a.requestLength = sizeof(T);
    }
    static const T* from(const Invocation& v) { return static_cast<const T*>(v.request); }
};
template <class T> struct Val {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    using Param = T;
    static void apply(CallArgs& a, T value)
    {
        std::memcpy(a.value, &value, sizeof(T));
        a.request = a.value;
        a.requestLength = sizeof(T);
    }
    static T from(const Invocation& v)
    {
        T value{};
        if (v.request)
            std::memcpy(&value, v.request, sizeof(T));
        return value;
    }
};
template <class T, std::size_t N> struct ReqHead {
    static_assert(N <= sizeof(T));
    using Param = const T*;
    static void apply(CallArgs& a, const T* r)
    {
        a.request = r;
        a.requestLength = N;
    }
    static const T* from(const Invocation& v) { return static_cast<const T*>(v.request); }
};
template <class T, std::size_t Offset> struct ValAt {
    static_assert(std::is_trivially_copyable_v<T> && Offset + sizeof(T) <= sizeof(CallArgs::value));
    using Param = T;
    static void apply(CallArgs& a, T value)
    {
        std::memcpy(a.value + Offset, &value, sizeof(T));
        a.request = a.value;
        if (a.requestLength < Offset + sizeof(T))
            a.requestLength = uint32_t(Offset + sizeof(T));
    }
    static T from(const Invocation& v)
    {
        T value{};
        if (v.request)
            std::memcpy(&value, static_cast<const uint8_t*>(v.request) + Offset, sizeof(T));
        return value;
    }
};
template <class T> struct Rep {
    using Param = T*;
    static void apply(CallArgs& a, T* r)
    {
        a.reply = r;
        a.replyLength = sizeof(T);
    }
    static T* from(const Invocation& v) { return static_cast<T*>(v.reply); }
};
template <class T> struct InOut {
    using Param = T*;
    static void apply(CallArgs& a, T* r)
    {
        a.request = r;
        a.requestLength = sizeof(T);
        a.reply = r;
        a.replyLength = sizeof(T);
    }
    static T* from(const Invocation& v) { return static_cast<T*>(v.reply); }
};
struct Status {
    using Param = int*;
    static void apply(CallArgs& a, int* s) { a.status = s; }
    static int* from(const Invocation& v) { return v.out; }
};
struct Word {
    using Param = int*;
    static void apply(CallArgs& a, int* w) { a.word = w; }
    static int* from(const Invocation& v) { return v.out; }
};

namespace detail {
template <class R> struct IsNodeRole : std::false_type {};
template <int N> struct IsNodeRole<AtNode<N>> : std::true_type {};

template <class R> constexpr int fixedNode()
{
    if constexpr (IsNodeRole<R>::value)
        return R::kNode;
    else
        return -2;   // not a fixed node
}

template <class... Roles> struct Params {};
template <class Out, class... Roles> struct Strip;
template <class... Out> struct Strip<Params<Out...>> {
    using type = Params<Out...>;
};
template <class... Out, class R, class... Rest> struct Strip<Params<Out...>, R, Rest...> {
    using type = std::conditional_t<IsNodeRole<R>::value,
                                    typename Strip<Params<Out...>, Rest...>::type,
                                    typename Strip<Params<Out..., R>, Rest...>::type>;
};

template <class R> struct RoleInfo {
    static constexpr RequestKind request = RequestKind::None;
    static constexpr OutKind out = OutKind::None;
    static constexpr uint32_t requestSize = 0, replySize = 0;
    static constexpr bool node = false;
};
template <> struct RoleInfo<Node> : RoleInfo<void> {
    static constexpr bool node = true;
};
template <class T> struct RoleInfo<Req<T>> : RoleInfo<void> {
    static constexpr RequestKind request = RequestKind::Pointer;
    static constexpr uint32_t requestSize = sizeof(T);
};
template <class T> struct RoleInfo<Val<T>> : RoleInfo<void> {
    static constexpr RequestKind request = RequestKind::Value;
    static constexpr uint32_t requestSize = sizeof(T);
};
template <class T, std::size_t N> struct RoleInfo<ReqHead<T, N>> : RoleInfo<void> {
    static constexpr RequestKind request = RequestKind::Pointer;
    static constexpr uint32_t requestSize = N;
};
template <class T, std::size_t O> struct RoleInfo<ValAt<T, O>> : RoleInfo<void> {
    static constexpr RequestKind request = RequestKind::Value;
    static constexpr uint32_t requestSize = sizeof(T);
};
template <class T> struct RoleInfo<Rep<T>> : RoleInfo<void> {
    static constexpr uint32_t replySize = sizeof(T);
};
template <class T> struct RoleInfo<InOut<T>> : RoleInfo<void> {
    static constexpr RequestKind request = RequestKind::InOut;
    static constexpr uint32_t requestSize = sizeof(T), replySize = sizeof(T);
};
template <> struct RoleInfo<Status> : RoleInfo<void> {
    static constexpr OutKind out = OutKind::Status;
};
template <> struct RoleInfo<Word> : RoleInfo<void> {
    static constexpr OutKind out = OutKind::Word;
};

template <uint16_t Id, int TimeoutMs, int FixedNode, class P> struct Call;
template <uint16_t Id, int TimeoutMs, int FixedNode, class... R>
struct Call<Id, TimeoutMs, FixedNode, Params<R...>> {
    static int call(int conn, typename R::Param... p, int wait)
    {
        CallArgs a;
        a.node = FixedNode;
        (R::apply(a, p), ...);
        return send(Id, TimeoutMs, a, conn, wait);
    }
    static int invoke(const Invocation& v) { return call(v.conn, R::from(v)..., v.wait); }
};

template <class... R> constexpr int nodeOf()
{
    int n = 0;
    ((n = fixedNode<R>() >= 0 ? fixedNode<R>() : n), ...);
    return n;
}
} // namespace detail

// The command of one row: `call` is the named function, `invoke` the same
// call made from a descriptor.
template <uint16_t Id, int TimeoutMs, class... Roles>
struct Command : detail::Call<Id, TimeoutMs, detail::nodeOf<Roles...>(),
                              typename detail::Strip<detail::Params<>, Roles...>::type> {
    static constexpr uint16_t kId = Id;
    static constexpr int kTimeoutMs = TimeoutMs;
    static constexpr bool kNodeFromCaller = (detail::RoleInfo<Roles>::node || ...);
    static constexpr int kNode = kNodeFromCaller ? -1 : detail::nodeOf<Roles...>();
    static constexpr uint32_t kRequestSize = (0u + ... + detail::RoleInfo<Roles>::requestSize);
    static constexpr uint32_t kReplySize = (0u + ... + detail::RoleInfo<Roles>::replySize);
    static constexpr RequestKind kRequest = [] {
        RequestKind k = RequestKind::None;
        ((k = detail::RoleInfo<Roles>::request != RequestKind::None ? detail::RoleInfo<Roles>::request
                                                                    : k),
         ...);
        return k;
    }();
    static constexpr OutKind kOut = [] {
        OutKind k = OutKind::None;
        ((k = detail::RoleInfo<Roles>::out != OutKind::None ? detail::RoleInfo<Roles>::out : k), ...);
        return k;
    }();
};

// One row of a table as data.
struct CommandInfo {
    const char* name;
    uint16_t id;
    int node;             // -1: from the caller
    int timeoutMs;
    uint32_t requestSize;
    uint32_t replySize;
    RequestKind request;
    OutKind out;
    int (*invoke)(const Invocation&);
};

template <class C> constexpr CommandInfo describe(const char* name)
{
    return {name, C::kId, C::kNode, C::kTimeoutMs, C::kRequestSize, C::kReplySize,
            C::kRequest, C::kOut, &C::invoke};
}

#define CTAB_COMMAND_TYPE(id, ms, ...) ::ctab::Command<id, ms __VA_OPT__(, ) __VA_ARGS__>
// Expands a row into its named function.
#define CTAB_FUNCTION(id, name, ms, ...)                                                           \
    inline constexpr auto& name = CTAB_COMMAND_TYPE(id, ms __VA_OPT__(, ) __VA_ARGS__)::call;
// Expands a row into its descriptor.
#define CTAB_DESCRIPTOR_ROW(id, name, ms, ...)                                                     \
    ::ctab::describe<CTAB_COMMAND_TYPE(id, ms __VA_OPT__(, ) __VA_ARGS__)>(#name),
#define CTAB_DESCRIPTORS(array, TABLE)                                                             \
    inline constexpr ::ctab::CommandInfo array[] = {TABLE(CTAB_DESCRIPTOR_ROW)}

// ---- Variable-size commands ----

// Returned, with nothing sent, for a request the frame cannot carry (a
// negative length, more than one frame's data, null data with a length).
inline constexpr int kRefused = -1;

// One transaction with the caller's request bytes and reply buffer. The
// reply buffer (capacity bytes; a negative capacity is none) is zeroed
// before a waiting call; `received` gets the reply's data length when the
// reply was copied, else 0.
int sendBytes(int conn, uint16_t id, int node, int timeoutMs, const void* request, int requestLength,
              void* reply, int replyCapacity, int* received, int wait);

// ---- Event frames --------------------------------------------------------

// The one short-frame rule of every decoder: the frame's data part, or null
// when it holds fewer than `need` bytes (the frame is then dropped and the
// drop logged). `need` is 64-bit so that device-supplied counts cannot wrap.
const uint8_t* eventData(const ZXX_frame* frame, uint64_t need);

// Where a model's spectrum record keeps its fields (byte offsets into the
// event's data part; -1: the model does not send that field).
struct SpectrumLayout {
    int kind, channels, fwhm, sequence;
    int drSum, geiger, neutrons, dose;
    int csStatus, csResult, actSample, totalSample, finished;
    int clockTime, liveTime, totalCount;
    int totalCountBytes;   // 2 or 4
    int counts;            // the u32 channel counts
    int timeBytes = 8;     // clock and live time: u64, or u32 widened
    int accTotal = -1;     // u32 accumulated total count
};

// The fields of one spectrum event, read within the frame.
struct SpectrumFields {
    uint16_t kind = 0;
    uint32_t channels = 0;
    float fwhm = 0;
    uint32_t sequence = 0;
    float drSum = 0, dose = 0;
    int32_t geiger = 0, neutrons = 0, csStatus = 0, csResult = 0;
    int32_t actSample = 0, totalSample = 0, finished = 0;
    uint64_t clockTime = 0, liveTime = 0;
    uint32_t totalCount = 0;
    bool hasAccTotal = false;
    uint32_t accTotal = 0;
    const uint8_t* counts = nullptr;   // channels x u32, inside the frame
    int32_t count(uint32_t i) const { return int32_t(getU32(counts + 4 * std::size_t(i))); }
};

// Reads a spectrum event; false (frame dropped) when the frame holds less
// than the layout's fixed part plus the channels it announces.
bool readSpectrum(const ZXX_frame* frame, const SpectrumLayout& layout, SpectrumFields& out);

// ---- Transfer-buffer download --------------------------------------------

// What a model's three transfer commands look like to the download. Traits:
//   static int info(int conn, TxInfo* reply);                      // number 0
//   static int prepare(int conn, const TxRequest* req, TxAnswer* answer);
//   static int get(int conn, const ChunkRequest* req, Chunk* chunk, int* status);
// (a model without a status out on `get` sets *status = 0).
struct TxArgs {
    int32_t numbers[6] = {};
    int* out[3] = {nullptr, nullptr, nullptr};
    char* destination = nullptr;
    std::size_t capacity = 0;   // bytes the destination holds
    int* total = nullptr;
    // Set the total to 0 only once the prepare step has succeeded (else at
    // the start), so a failed info or prepare leaves it as it was.
    bool totalAfterPrepare = false;
};

// Runs info, prepare and the chunk loop. False at the first failed step; a
// chunk that announces more than its reply holds or than the destination
// has room for fails the download (nothing of it is copied).
bool txDownload(int conn, const TxArgs& args, int (*info)(int, TxInfo*),
                int (*prepare)(int, const TxRequest*, TxAnswer*),
                int (*get)(int, const ChunkRequest*, Chunk*, int*));

template <class Traits> bool txBuffDownload(int conn, const TxArgs& args)
{
    return txDownload(conn, args, &Traits::info, &Traits::prepare, &Traits::get);
}

} // namespace ctab
