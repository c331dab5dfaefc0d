#pragma once

namespace quendira {

// The global hot key (Ctrl+Alt+Super+R) and the status item's context menu as the program
// keeps them. These bases register nothing; the desktop implementations derive from them
// (`TastenKurzbefehl`, menue/TastenKurzbefehl.h; `SymbolKontextmenue`, menue/SymbolKontextmenue.h).
class Kurzbefehl {
public:
    virtual ~Kurzbefehl() = default;
    // Registers or releases the key to match its setting.
    virtual void abgleichen() {}
};

class Kontextmenue {
public:
    virtual ~Kontextmenue() = default;
};

}  // namespace quendira
