/*
 * Keeps one maker per page kind in a function-local static array, which is constructed on first
 * use, even by a registration.
 */
#include "app/mainpage.h"

namespace {

MainPage::Maker& maker(MainPage::Kind kind)
{
    static MainPage::Maker makers[MainPage::KindCount];
    return makers[kind];
}

} // namespace

void MainPage::registerMaker(Kind kind, Maker m)
{
    maker(kind) = std::move(m);
}

MainPage* MainPage::make(Kind kind, QWidget* parent)
{
    const Maker& m = maker(kind);
    return m ? m(parent) : nullptr;
}
