#pragma once

#include <QLabel>

namespace quendira {

// A one-line label that shortens its text with an ellipsis to the width it is given, instead
// of growing the popover; the whole text stays in the tooltip.
class Abgekuerzt : public QLabel {
public:
    explicit Abgekuerzt(Qt::TextElideMode art = Qt::ElideRight, QWidget* eltern = nullptr);

    void setzeText(const QString& text);
    const QString& vollText() const { return voll_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* ereignis) override;

private:
    void kuerzen();

    Qt::TextElideMode art_;
    QString voll_;
};

}  // namespace quendira
