/*
 * Runs one edit of the main-board parameter block: reads it from the logger, builds a dialog from
 * it, notes what the editors show, and after OK changes only the fields whose editor differs. One
 * local block carries the data all the way, and the field list writes into it by reference, so
 * what was not edited goes back as it was read. The note of shown values has to be taken after the
 * dialog is filled and before it runs. Range checks sit in the dialog's accept, ahead of the
 * conversions to narrower types.
 */
#include "params/vosmik_params.h"

#include "params/params_dialog.h"
#include "protocols/z29_protocol.h"
#include "protocols/z71_protocol.h"

#include <QMessageBox>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// The trailing blanks are part of the caption, and the caption is also the key by which the editor
// is found, so both uses must share this constant.
const QString kIpCaption = QStringLiteral("IP address  ");
const char kAddressMask[] = "000.000.000.000";
constexpr double kMinPosition = 1.0;
constexpr double kMaxPosition = 999.0;

QString addressText(const uint8_t (&address)[4])
{
    return QStringLiteral("%1.%2.%3.%4").arg(address[0]).arg(address[1]).arg(address[2]).arg(address[3]);
}

// The four parts of a dotted address; an empty or non-numeric part is 0.
std::array<int, 4> addressParts(const QString& text)
{
    std::array<int, 4> parts{};
    // Empty parts are kept so that the later ones stay in place: "10..5.1" gives 10, 0, 5, 1.
    // Missing parts stay 0 and parts after the fourth are ignored.
    const QStringList split = text.split('.', Qt::KeepEmptyParts);
    for (int i = 0; i < 4 && i < split.size(); ++i) {
        bool ok = false;
        const int value = split.at(i).trimmed().toInt(&ok, 10);
        parts[i] = ok ? value : 0;
    }
    return parts;
}

void storeAddress(const QString& text, uint8_t (&address)[4])
{
    const std::array<int, 4> parts = addressParts(text);
    // The cast keeps only the low 8 bits, so 256 would become 0; accept() has refused such parts
    // before this runs.
    for (int i = 0; i < 4; ++i)
        address[i] = uint8_t(parts[i]);
}

// The editors allow a port up to 99999 and three digits per address part,
// while the block holds 16 and 8 bits: such values are refused at OK, never
// written wrapped.
class MainBoardParamsDialog : public ParamsDialog {
public:
    using ParamsDialog::ParamsDialog;

    void accept() override
    {
        const QString problem = invalidField();
        if (!problem.isEmpty()) {
            QMessageBox::warning(this, VosmikParams::tr("Device parameters"), problem, QMessageBox::Ok);
            // Leaving without the base class's accept() keeps the dialog open, so the operator can
            // correct the entry.
            return;
        }
        ParamsDialog::accept();
    }

private:
    QString invalidField() const
    {
        const int port = tree()->value("Port", QString(), 0).toInt();
        // The block's port has 16 bits: 70000 would be stored as 4464.
        if (port < 0 || port > 65535)
            return VosmikParams::tr("The port must be a number from 0 to 65535.");
        for (const QString& caption : {kIpCaption, QStringLiteral("Netmask"), QStringLiteral("Gateway")}) {
            const std::array<int, 4> parts = addressParts(tree()->value(caption, QString(), QString()).toString());
            if (std::any_of(parts.begin(), parts.end(), [](int part) { return part < 0 || part > 255; }))
                return VosmikParams::tr("Each part of \"%1\" must be a number from 0 to 255.").arg(caption.trimmed());
        }
        return QString();
    }
};

// One edited field of the block: where its editor is found and how a new
// value goes into the block. A field whose editor still shows the value it
// started with is left as read, byte for byte.
struct Field {
    QString caption;
    QString section;
    // Converts the editor's value and puts it into the block. The functions hold references to
    // show()'s local block, so a Field must not outlive that call.
    std::function<void(const QVariant&)> write;
    QVariant shown;
};

} // namespace

VosmikParams::VosmikParams(std::shared_ptr<Z29Protocol> common, std::shared_ptr<Z71Protocol> logger)
    : m_common(std::move(common))
    , m_logger(std::move(logger))
{
}

bool VosmikParams::show(QString dev_class)
{
    if (!m_logger)
        return false;
    Z71_params_mb block;
    std::memset(&block, 0, sizeof block);
    if (!m_logger->getParamsMb(block))
        return false;

    const QString title = dev_class + " params";
    MainBoardParamsDialog dialog(title, (dev_class + "_params.txt").toLower(), 3);

    // A position outside the editor's usual range is shown as it is, not
    // clamped, so that OK without changes keeps it.
    const auto positionRange = [](float position) {
        // A position of 1234.5 widens the range to 1 to 1234.5, and 0.25 widens it to 0.25 to 999;
        // a position within 1 to 999 leaves it alone.
        return std::pair<double, double>{std::min(kMinPosition, double(position)),
                                         std::max(kMaxPosition, double(position))};
    };

    dialog.addSection("Ethernet", "Params", true)
        .addParam("Use DHCP", "Ethernet.UseDHCP", block.dhcp != 0, -1)
        .addParam("Port", "Ethernet.Port", int(block.port), 0, 99999, 0)
        .addParam(kIpCaption, "Ethernet.IP", addressText(block.ip), kAddressMask)
        .addParam("Netmask", "Ethernet.NetMask", addressText(block.mask), kAddressMask)
        .addParam("Gateway", "Ethernet.GW", addressText(block.gateway), kAddressMask)
        .up();

    dialog.addSection("DSP", "Params", true);
    // Captions count from 1, the block's slots and the "DSPs[n]" keys from 0: "DSP 1" is slot 0.
    for (int k = 1; k <= kZ71Segments; ++k) {
        const Z71_params_mb_dsp& slot = block.dsp[k - 1];
        const auto [low, high] = positionRange(slot.position);
        dialog.addSection(QString("DSP %1").arg(k), "Params", false)
            .addParam("Enabled", QString("DSPs[%1].Enabled").arg(k - 1), slot.enabled != 0, -1)
            .addParam("Position", QString("DSPs[%1].Position").arg(k - 1), QVariant(slot.position), low, high, 2)
            .up();
    }
    dialog.up();

    const auto [mbLow, mbHigh] = positionRange(block.position);
    dialog.addSection("MB", "Params", true)
        .addParam("Position", "position", QVariant(block.position), mbLow, mbHigh, 2)
        .up();

    // Captions and sections must match those given to the dialog above, or the editor is not
    // found. "Position" occurs in several sections, so its entries name theirs.
    std::vector<Field> fields = {
        {"Port", "", [&](const QVariant& v) { block.port = uint16_t(v.toInt()); }, {}},
        {"Use DHCP", "", [&](const QVariant& v) { block.dhcp = v.toBool() ? 1 : 0; }, {}},
        {kIpCaption, "", [&](const QVariant& v) { storeAddress(v.toString(), block.ip); }, {}},
        {"Netmask", "", [&](const QVariant& v) { storeAddress(v.toString(), block.mask); }, {}},
        {"Gateway", "", [&](const QVariant& v) { storeAddress(v.toString(), block.gateway); }, {}},
        {"Position", "MB", [&](const QVariant& v) { block.position = v.toFloat(); }, {}},
    };
    for (int k = 1; k <= kZ71Segments; ++k) {
        Z71_params_mb_dsp& slot = block.dsp[k - 1];
        const QString section = QString("DSP %1").arg(k);
        // Capturing `slot` by reference binds to the element of the block, not to the loop's
        // variable, so the function stays valid after this pass.
        fields.push_back({"Enabled", section, [&slot](const QVariant& v) { slot.enabled = v.toBool() ? 1 : 0; }, {}});
        fields.push_back({"Position", section, [&slot](const QVariant& v) { slot.position = v.toFloat(); }, {}});
    }
    for (Field& field : fields)
        field.shown = dialog.tree()->getValue(field.caption, field.section);

    // Up to here only the local block and the dialog exist, so a cancel leaves the board as it
    // was.
    if (dialog.exec() != QDialog::Accepted)
        return false;

    for (const Field& field : fields) {
        // The old value doubles as the fallback, so falling back to it counts as no change.
        const QVariant now = dialog.tree()->value(field.caption, field.section, field.shown);
        if (now != field.shown)
            field.write(now);
    }

    // The whole block is sent after every accepted dialog, also when no field changed.
    if (!m_logger->setParamsMb(block)) {
        QMessageBox::critical(nullptr, title,
                              tr("The parameters could not be written to the main board."),
                              QMessageBox::Ok);
        return false;
    }
    return true;
}
