#pragma once
// Event decoders of the table-driven models, and the pieces their
// receiveData is built from. A decoder runs in the connection's reader
// thread: it copies the frame's data into a new payload (a shared record, a
// keyed number {key, unsigned decimal} or a shared Spectrum), wraps it in a
// QVariant and posts it to the device object as a ZXXDeviceEvent carrying
// the model id. A frame shorter than what the decoder takes is dropped
// (ctab::eventData), never read past.
//
// A model lists its events once, in the order `bind` hooks them:
//
//   #define Z67_EVENTS(X)
//       X(10002, Z67SpectrumEvent, evt::SpectrumPayload<kZ67SpectrumLayout, hh::kKinds>)
//       X(10003, Z67KeyboardEvent, evt::RecordPayload<Z67_keyboard_data>)
//       X(10004, Z67Gamma20HzEvent, evt::KeyedPayload<hh::kKeyGamma20Hz>)
//       X(10017, Z67OnAssayResultsEvent, evt::RecordPayload<Z67_assay_results, evt::kMark1000>)
//
// declares the decoders with `Z67_EVENTS(EVT_DECLARE_DECODER)` inside
// namespace detail, and in its .cpp defines them with a constant
// `kEventModelId` in scope: `namespace detail { Z67_EVENTS(EVT_DEFINE_DECODER) }`,
// and the hook list with `EVT_HOOKS(kZ67Hooks, Z67_EVENTS)` (the handheld
// members do all three with HH_DEFINE_EVENTS, handheld_events.h).

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <utility>

#include "device/command_table.h"
#include "device/zxx_comm.h"
#include "protocols/spectrum.h"

namespace evt {

// Posts one payload to the device object that opened the connection.
void post(int modelId, void* context, const QVariant& payload);

// What a record decoder does to the leading u16 after the copy.
inline constexpr int kNoMark = 0;
inline constexpr int kMark1000 = 1000;   // on-the-fly mark: + 1000, modulo 65536

template <class Rec, int Mark = kNoMark> struct RecordPayload {
    static void decode(int modelId, const ZXX_frame* frame, void* context)
    {
        const uint8_t* d = ctab::eventData(frame, sizeof(Rec));
        if (!d)
            return;
        auto record = std::make_shared<Rec>();
        std::memcpy(record->bytes, d, sizeof(Rec));
        if constexpr (Mark != kNoMark) {
            static_assert(sizeof(Rec) >= 2);
            ctab::RecordWriter(*record).u16(0, uint16_t(ctab::getU16(record->bytes) + Mark));
        }
        post(modelId, context, QVariant::fromValue(record));
    }
};

// {key, the u32 at offset 0 as an unsigned decimal number}.
template <const char* Key> struct KeyedPayload {
    static void decode(int modelId, const ZXX_frame* frame, void* context)
    {
        const uint8_t* d = ctab::eventData(frame, 4);
        if (d)
            post(modelId, context,
                 QVariant(QStringList{QString::fromLatin1(Key), QString::number(ctab::getU32(d))}));
    }
};

// Spectrum kind word -> Spectrum type (kinds not listed keep type 0).
struct KindMap {
    struct Entry {
        uint16_t kind;
        unsigned int type;
    };
    Entry entries[8];
    int count;
};

// What a spectrum decoder does to the counts before building the Spectrum.
inline constexpr int kCountsAsSent = 0;
inline constexpr int kZeroLastCount = 1;   // the last channel's count set to 0

// Builds the Spectrum of a spectrum event (type and handheld fields set).
std::shared_ptr<Spectrum> makeSpectrum(const ctab::SpectrumFields& f, const KindMap& kinds,
                                       int counts = kCountsAsSent);

template <const ctab::SpectrumLayout& Layout, const KindMap& Kinds, int Counts = kCountsAsSent>
struct SpectrumPayload {
    static void decode(int modelId, const ZXX_frame* frame, void* context)
    {
        ctab::SpectrumFields f;
        if (ctab::readSpectrum(frame, Layout, f))
            post(modelId, context, QVariant::fromValue(makeSpectrum(f, Kinds, Counts)));
    }
};

struct Hook {
    int eventId;
    ZXX_hook_handler handler;
};

// Hooks a model's decoders on a connection, in table order.
template <std::size_t N> void hookAll(int connId, const Hook (&hooks)[N])
{
    for (const Hook& h : hooks)
        ZXX_hook_async_event(connId, h.eventId, h.handler);
}

#define EVT_DECLARE_DECODER(id, name, ...)                                                         \
    void name(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
#define EVT_DEFINE_DECODER(id, name, ...)                                                          \
    void name(int, ZXX_protocol_ctx*, const ZXX_frame* frame, void* context)                       \
    {                                                                                              \
        __VA_ARGS__::decode(kEventModelId, frame, context);                                        \
    }
#define EVT_HOOK_ROW(id, name, ...) {id, &detail::name},
#define EVT_HOOKS(array, TABLE) const ::evt::Hook array[] = {TABLE(EVT_HOOK_ROW)}

// ---- receiveData building blocks (device object's thread) ----

// The payload as a shared record of that type, or null.
template <class Rec> std::shared_ptr<Rec> record(const QVariant& data)
{
    if (!data.canConvert<std::shared_ptr<Rec>>())
        return nullptr;
    return data.value<std::shared_ptr<Rec>>();
}

// A keyed number's value: an unsigned decimal up to 4294967295, its 32 bits
// as int; anything else reads as 0.
int keyedValue(const QString& text);

// Emits the signal of every key that matches the list's first element
// (without regard to case) with the list's second element. False when the
// payload is not a string list (then nothing is emitted).
template <class Obj>
bool emitKeyed(Obj* self, const QVariant& data,
               std::initializer_list<std::pair<const char*, void (Obj::*)(int)>> keys)
{
    if (!data.canConvert<QStringList>())
        return false;
    const QStringList list = data.toStringList();
    if (list.size() < 2)
        return true;
    for (const auto& [key, signal] : keys)
        if (list.at(0).compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
            emit(self->*signal)(keyedValue(list.at(1)));
    return true;
}

// Emits the signal listed for the spectrum's type (first match only).
template <class Obj>
void emitSpectrum(Obj* self, const std::shared_ptr<Spectrum>& s,
                  std::initializer_list<std::pair<unsigned int, void (Obj::*)(std::shared_ptr<Spectrum>)>>
                      types)
{
    for (const auto& [type, signal] : types)
        if (s->type() == type) {
            emit(self->*signal)(s);
            return;
        }
}

// Emits `signal` when the payload is a record of that type.
template <class Rec, class Obj>
bool emitRecord(Obj* self, const QVariant& data, void (Obj::*signal)(std::shared_ptr<Rec>))
{
    if (auto r = record<Rec>(data)) {
        emit(self->*signal)(r);
        return true;
    }
    return false;
}

// Assay results: a leading word of 1000 or more is the on-the-fly mark; it
// is taken off the shared record itself and the second signal emitted.
template <class Rec, class Obj>
bool emitMarked(Obj* self, const QVariant& data, void (Obj::*plain)(std::shared_ptr<Rec>),
                void (Obj::*marked)(std::shared_ptr<Rec>))
{
    auto r = record<Rec>(data);
    if (!r)
        return false;
    const uint16_t word = ctab::getU16(r->bytes);
    if (word < kMark1000) {
        emit(self->*plain)(r);
    } else {
        ctab::RecordWriter(*r).u16(0, uint16_t(word - kMark1000));
        emit(self->*marked)(r);
    }
    return true;
}

} // namespace evt
