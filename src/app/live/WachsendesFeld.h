#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace quendira {

// A text field that grows with what is typed, from one line up to four, and scrolls beyond.
// Return hands the text on (`abgeschickt`); Shift+Return starts a new line.
class WachsendesFeld : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit WachsendesFeld(QWidget* eltern = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }
    // Lines shown now, 1 to 4.
    int zeilen() const { return zeilen_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int hoechstens = 4;

signals:
    void abgeschickt();

protected:
    void keyPressEvent(QKeyEvent* ereignis) override;
    void resizeEvent(QResizeEvent* ereignis) override;
    void changeEvent(QEvent* ereignis) override;

private:
    void anpassen();
    int hoeheFuer(int zeilen) const;

    int zeilen_ = 1;
};

}  // namespace quendira
