#pragma once

#include <QWidget>

#include <optional>

namespace quendira {

struct Konto;

// The round account picture: the account's initials on a grey-blue disc, or a person symbol
// when there is no account or it yields no initials.
class Avatar : public QWidget {
public:
    Avatar(const std::optional<Konto>& konto, int groesse, QWidget* parent = nullptr);

    QString kuerzel() const { return kuerzel_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString kuerzel_;
};

}  // namespace quendira
