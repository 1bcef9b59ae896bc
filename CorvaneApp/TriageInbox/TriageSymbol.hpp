#pragma once
// The symbol item of the Triage Inbox window: the window's own drawings of
// its sections' icons, its title and filter marks, its status marks and its
// disclosure chevron first, then SymbolImage's.

#include "Kit/SymbolImage.hpp"

namespace corvane::app {

class TriageSymbol : public corvane::app::SymbolImage {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit TriageSymbol(QQuickItem* parent = nullptr);
};

}  // namespace corvane::app
