#pragma once
// The system symbols the Triage Inbox window names beyond the kit's own,
// drawn by hand in one colour like SymbolImage: the sections' icons
// ("exclamationmark.circle.fill", "circle", "person", "doc.text", "tray",
// "hand.raised", "questionmark.circle"), the window's title and filter marks
// ("line.3.horizontal.decrease.circle", "line.3.horizontal.decrease"), the
// status marks ("pause.circle", "checkmark.circle", "clock", "info.circle")
// and the disclosure chevron ("chevron.right"). Any other name is drawn by
// SymbolImage.

#include "Views/SymbolImage.hpp"

namespace corvane::app {

class TriageSymbol : public SymbolImage {
    Q_OBJECT

public:
    explicit TriageSymbol(QQuickItem* parent = nullptr);

    // Whether this item draws the name itself.
    static bool drawsItself(const QString& name);

    void paint(QPainter* painter) override;
};

}  // namespace corvane::app
