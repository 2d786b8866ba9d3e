#pragma once
// The look the secondary windows share: the 8-point fonts with a stand-in where the font is
// not installed, tool-window frames centred on the screen, speed buttons, auto-sized labels
// and list boxes with a fixed row height.

#include <QFont>
#include <QString>

class QDialog;
class QAbstractItemView;
class QLabel;
class QListWidget;
class QRect;
class QToolButton;
class QWidget;

// The named family at the given pixel height (8 point at 96 dpi is 11 pixels), or the closest
// installed stand-in of the same height: Liberation Sans has the metrics of the dialogs' sans
// font, DejaVu Sans those of Verdana.
QFont LegacyFont(const QString& Family, int PixelHeight, bool Bold = false, bool Italic = false);
inline QFont SansSerif8() { return LegacyFont(QStringLiteral("MS Sans Serif"), 11); }
inline QFont Verdana8() { return LegacyFont(QStringLiteral("Verdana"), 11); }

// A tool window without border icons and a fixed client area, optionally on top of the others.
void MakeToolWindow(QDialog* Window, int ClientWidth, int ClientHeight, bool StayOnTop);

// Moves a window so that it is centred on its screen.
void CenterOnScreen(QWidget* Window);

// A speed button: flat (a frame only under the pointer) or a plain raised button. Like every
// speed button it takes no keyboard focus; its caption's access key still presses it.
QToolButton* MakeSpeedButton(QWidget* Parent, const QString& Name, const QString& Caption, const QRect& Bounds,
                             bool Flat);

// A label that takes the size of its caption at the given position.
QLabel* MakeLabel(QWidget* Parent, const QString& Name, const QString& Caption, int Left, int Top);

// Where the stand-in font runs wider than the layout allows, draws the caption's letters a
// little closer together so that the control's text fits in MaxWidth; the height stays.
void FitText(QWidget* Control, qsizetype Letters, int MaxWidth);
// The same for an auto-sized label that must end by MaxRight.
void FitCaption(QLabel* Label, int MaxRight);

// Draws a window and all its controls in the style every window of the program uses (the
// application's), with two touches of the dialogs: group box captions sit on the frame line,
// and notebook tabs are narrow enough for five to fit in a row.
void ApplyDialogStyle(QWidget* Window);

// Every row of the list (a list box, a combo box's drop-down list) is RowHeight pixels high.
void SetItemHeight(QAbstractItemView* List, int RowHeight);

// Index of the selected entry of a single-selection list box, -1 when none is selected.
int SelectedIndex(const QListWidget* List);
