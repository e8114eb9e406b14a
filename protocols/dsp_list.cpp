/*
 * Holds the enabled and active flags, serial numbers and main-board parameters of the segments,
 * and derives conveyor distances in millimetres from them. Parameters are read directly in
 * setProtocols and reloadParams; status arrives later through queued signals. The enabled flags
 * are written from both sources and by enable(), and the latest writer wins. Distances count only
 * segments that are enabled and active, so they can change with each status, and the getters that
 * use the distance list rebuild it first.
 */
#include "protocols/dsp_list.h"

#include "protocols/field_text.h"

namespace {
// Offset between the sample-edge sensor and position 0 of the segment scale.
constexpr float kEntryOffsetMM = 32.0f;
} // namespace

DSPList::DSPList(QObject* parent) : QObject(parent) {}

void DSPList::setProtocols(std::shared_ptr<Z71Protocol> protocol)
{
    // Cuts only the connections to this object; without it the old protocol's status would go on
    // overwriting the flags.
    if (protocol_)
        QObject::disconnect(protocol_.get(), nullptr, this, nullptr);
    protocol_ = std::move(protocol);
    if (!protocol_)
        return;
    // Queued, so the slot runs from this object's event loop and not inside the emit; the shared
    // pointer keeps the record alive until then.
    connect(protocol_.get(), &Z71Protocol::statusMbData, this, &DSPList::onStatusMb,
            Qt::QueuedConnection);
    connect(protocol_.get(), &Z71Protocol::statusDspData, this, &DSPList::onStatusDsp,
            Qt::QueuedConnection);
    protocol_->getParamsMb(params_);  // a failed read keeps the record as it was
    enabledFromParams();
    emit paramsReloaded();
    createPositionList();
}

void DSPList::reloadParams()
{
    if (!protocol_)
        return;
    protocol_->getParamsMb(params_);
    // Replaces what enable() or a status had set, even after a failed read, because the flags are
    // then rebuilt from the record kept.
    enabledFromParams();
    emit paramsReloaded();
}

void DSPList::enabledFromParams()
{
    for (int i = 0; i < kZ71Segments; ++i)
        enabled_[i] = params_.dsp[i].enabled != 0;
}

bool DSPList::isEnabled(int index) const
{
    return validIndex(index) && enabled_[index];
}

bool DSPList::isActive(int index) const
{
    return validIndex(index) && active_[index];
}

bool DSPList::isEnabledAndActive(int index) const
{
    return isEnabled(index) && isActive(index);
}

void DSPList::enable(int index, bool on)
{
    if (validIndex(index))
        enabled_[index] = on;
}

QString DSPList::getDSPSerial(int index) const
{
    // serials_ keeps the last number received while a segment is out of use; it is hidden here and
    // shows again when the segment returns.
    return isEnabledAndActive(index) ? serials_[index] : QString();
}

int DSPList::getNumActiveEnabledDSPs() const
{
    int n = 0;
    for (int i = 0; i < kZ71Segments; ++i)
        n += isEnabledAndActive(i) ? 1 : 0;
    return n;
}

int DSPList::firstEnabledAndActive() const
{
    for (int i = 0; i < kZ71Segments; ++i)
        if (isEnabledAndActive(i))
            return i;
    return -1;
}

int DSPList::lastEnabledAndActive() const
{
    for (int i = kZ71Segments - 1; i >= 0; --i)
        if (isEnabledAndActive(i))
            return i;
    return -1;
}

bool DSPList::isDSPLastEnabledAndActive(int index) const
{
    return validIndex(index) && index == lastEnabledAndActive();
}

int DSPList::findActiveByIndex(int n) const
{
    int count = -1;
    for (int i = 0; i < kZ71Segments; ++i) {
        if (isEnabledAndActive(i))
            ++count;
        if (count == n)
            return i;
    }
    return count;
}

float DSPList::positionMM(int index) const
{
    // Positions are in segment lengths: 2.5 gives two and a half of them. The index is not
    // checked, so callers must pass a valid one.
    return getSegLengthMM() * params_.dsp[index].position;
}

float DSPList::getSegPosMM(int index) const
{
    // 0 is also the answer for a segment in use at position 0, so it does not by itself mean "out
    // of use".
    return isEnabledAndActive(index) ? positionMM(index) : 0.0f;
}

float DSPList::getFirstSegPosMM() const
{
    int i = firstEnabledAndActive();
    return i < 0 ? 0.0f : positionMM(i);
}

float DSPList::getLastSegPosMM() const
{
    int i = lastEnabledAndActive();
    return i < 0 ? 0.0f : positionMM(i);
}

void DSPList::createPositionList()
{
    moveDist_.fill(0.0f);
    int previous = -1;
    for (int i = 0; i < kZ71Segments; ++i) {
        if (!isEnabledAndActive(i))
            continue;
        // With segments 1, 2 and 5 in use at 100, 300 and 900 mm the entries are 100, 200 and 600,
        // the others 0: each is measured from the previous segment in use, not from the
        // neighbouring index.
        moveDist_[i] = previous < 0 ? positionMM(i) : positionMM(i) - positionMM(previous);
        previous = i;
    }
}

float DSPList::getMoveDistMM(int index, bool addEntry)
{
    if (!validIndex(index))
        return 0.0f;
    createPositionList();
    float d = moveDist_[index];
    if (index == 0 || addEntry)
        d += kEntryOffsetMM;
    return d;
}

float DSPList::getLenFromEntry2LastMM()
{
    createPositionList();
    float sum = 0.0f;
    // The steps add up to the last position: 100 + 200 + 600 = 900. With segment 0 in use at 50 mm
    // and the last at 900, its own step is skipped and the sum is 850.
    for (int i = 1; i < kZ71Segments; ++i)
        if (isEnabledAndActive(i))
            sum += moveDist_[i];
    return sum;
}

float DSPList::getLenFromFirst2LastMM()
{
    createPositionList();
    int first = firstEnabledAndActive();
    int last = lastEnabledAndActive();
    if (first < 0 || first == last)
        return 0.0f;
    return positionMM(last) - positionMM(first);
}

void DSPList::onStatusMb(std::shared_ptr<Z71_status_mb> status)
{
    if (!status)
        return;
    for (int i = 0; i < kZ71Segments; ++i) {
        active_[i] = status->dspComm[i] != 0;
        // Only bit 0 decides: 3 means enabled, 2 does not.
        enabled_[i] = (status->dspEnabled[i] & 1) != 0;
    }
}

void DSPList::onStatusDsp(std::shared_ptr<Z71_status_dsp> status)
{
    if (!status || status->index >= kZ71Segments)
        return;
    serials_[status->index] = fieldText(status->serial, sizeof status->serial);
}
