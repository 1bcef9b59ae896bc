/*
 * Gives SymbolImage its drawing sets, the triage window's own first.
 */
#include "TriageSymbol.hpp"

namespace corvane::app {

TriageSymbol::TriageSymbol(QQuickItem* parent)
    : SymbolImage({symbols::Set::triage, symbols::Set::kit, symbols::Set::ask}, parent) {}

}  // namespace corvane::app
