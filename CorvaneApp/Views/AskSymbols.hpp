#pragma once
// The system symbols the Ask window names, drawn by hand in one colour in the
// unit square, for SymbolImage: the toolbar's star, download, speaker,
// person and pencil; the turns' dotted circle, check circle, stop and skip;
// the microphone, waveform and crossed-out microphone; the info circle; the
// setup badges' check and plain circle; the picker's chevron.

#include <QColor>
#include <QString>

class QPainter;

namespace corvane::app::asksymbols {

bool has(const QString& name);
// Draws the symbol in the unit square (y downwards); false for a name that is
// not one of these.
bool paint(QPainter& painter, const QString& name, const QColor& colour);

}  // namespace corvane::app::asksymbols
