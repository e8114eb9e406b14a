/*
 * Encodes five texts as UTF-8, keeping the storage beside its views.
 */
#include "protocols/handheld_wrappers.h"

namespace hh {

FiveTexts::FiveTexts(const QString& t1, const QString& t2, const QString& t3, const QString& t4,
                     const QString& t5)
{
    const QString* texts[5] = {&t1, &t2, &t3, &t4, &t5};
    for (int i = 0; i < 5; ++i) {
        bytes[i] = texts[i]->toUtf8();
        // Views borrow from the member array; a temporary's buffer would already be gone.
        views[i] = utf8View(bytes[i]);
    }
}

} // namespace hh
