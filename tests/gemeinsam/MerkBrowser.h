#pragma once

#include <QUrl>

#include <functional>
#include <string>
#include <vector>

namespace quendira::test {

// Stands in for the browser of a view's `Zugang::oeffnen`: keeps the addresses it was asked to
// open, in order.
struct MerkBrowser {
    std::function<void(const QUrl&)> oeffnen() {
        return [this](const QUrl& url) { geoeffnet.push_back(url.toString().toStdString()); };
    }

    std::vector<std::string> geoeffnet;
};

}  // namespace quendira::test
