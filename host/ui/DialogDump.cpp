/*
 * Turns a window tree into JSON and renders the text form from that same JSON, so both dumps
 * report the same state. A dialog as root gives one entry; another window gives one entry for each
 * dialog directly below it, such as the panels of a rollup. Some keys are written only when they
 * apply, and the text side tests for their presence, so the key names and types must be kept in
 * step on both sides.
 */
#include "host/ui/DialogDump.h"

#include <cstdio>
#include <sstream>

#include "host/ui/RollupWindow.h"

namespace {

using nlohmann::json;

// Goes together with valueOf: a kind added here needs a case there, or its value is dumped as
// null. List boxes count as having a value, but controlJson leaves them out because their
// selection already tells it.
bool hasValue(const Window& c) {
    switch (c.kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
    case ControlKind::Spinner:
    case ControlKind::ColorSwatch:
    case ControlKind::Edit:
    case ControlKind::ComboBox:
    case ControlKind::ListBox: return true;
    default: return false;
    }
}

json valueOf(const Window& c) {
    switch (c.kind) {
    case ControlKind::CheckBox:
    case ControlKind::RadioButton:
        return c.check == BST_INDETERMINATE ? json("indeterminate") : json(c.check);
    case ControlKind::Spinner:
        if (c.indeterminate)
            return "indeterminate";
        // A float spinner is read back from the text its edit would show, so the dump has the
        // displayed digits and not the longer expansion of the stored number.
        return c.spinFloat ? json(std::stod(SpinnerText(c))) : json(int(c.spinValue));
    case ControlKind::ColorSwatch: return json::array({c.color.r, c.color.g, c.color.b});
    case ControlKind::Edit: return c.text;
    // With nothing selected curSel is negative, and the box's own text stands in for the item.
    case ControlKind::ComboBox: return c.curSel >= 0 ? json(c.items[size_t(c.curSel)].text) : json(c.text);
    default: return nullptr;
    }
}

json controlJson(const Window& c) {
    json j;
    j["id"] = c.id;
    j["kind"] = ControlKindName(c.kind);
    if (c.kind == ControlKind::Custom)
        j["class"] = c.className;
    j["text"] = c.text;
    j["enabled"] = c.enabled;
    j["visible"] = c.visible;
    // Written only when true, because controlText checks for the key and not its value.
    if (c.outside)
        j["outside"] = true;
    if (hasValue(c) && c.kind != ControlKind::ListBox)
        j["value"] = valueOf(c);
    if (c.kind == ControlKind::ComboBox || c.kind == ControlKind::ListBox) {
        json items = json::array();
        json sel = json::array();
        for (size_t i = 0; i < c.items.size(); i++) {
            items.push_back(c.items[i].text);
            // A multi-selection box keeps a flag in each item, the others a single index: with
            // curSel 2 the selection is [2], and with -1 it is empty.
            if (c.multiSel ? c.items[i].selected : int(i) == c.curSel)
                sel.push_back(int(i));
        }
        j["items"] = items;
        j["selection"] = sel;
    }
    if (!c.param.empty())
        j["param"] = c.param;
    return j;
}

json dialogJson(const Window& d) {
    json j;
    j["id"] = d.id;
    j["title"] = d.text;
    // For a rollup panel the title shown by the rollup replaces the window's own text. The "row"
    // key added here is how DumpWindowText tells a panel from a plain dialog.
    if (d.rollup) {
        const int i = d.rollup->GetPanelIndex(const_cast<Window&>(d).handle());
        j["title"] = d.rollup->GetPanelTitle(i);
        j["row"] = i;
        j["open"] = d.rollup->IsPanelOpen(i) != FALSE;
        j["category"] = d.rollup->GetPanelCategory(i);
    }
    j["controls"] = json::array();
    // Child dialogs are skipped, not descended into, so a dialog's list holds its own controls
    // only.
    for (const auto& c : d.children)
        if (c->kind != ControlKind::Dialog)
            j["controls"].push_back(controlJson(*c));
    return j;
}

std::string valueText(const json& v) {
    if (v.is_string())
        return "\"" + v.get<std::string>() + "\"";
    if (v.is_number_float()) {
        char buf[32];
        // Six significant digits: 1234.5678 prints as 1234.57. Colours arrive as arrays and take
        // the dump() path below, so they keep their full digits.
        std::snprintf(buf, sizeof buf, "%g", v.get<double>());
        return buf;
    }
    return v.dump();
}

void controlText(std::ostream& out, const json& c) {
    out << "  " << c["id"].get<int>() << " " << c["kind"].get<std::string>();
    // An edit's text is also its value and follows after the equals sign, so it is not printed
    // twice.
    if (!c["text"].get<std::string>().empty() && c["kind"] != "edit")
        out << " \"" << c["text"].get<std::string>() << "\"";
    if (c.contains("value"))
        out << " = " << valueText(c["value"]);
    if (c.contains("items")) {
        out << " [";
        for (size_t i = 0; i < c["items"].size(); i++)
            out << (i ? ", " : "") << "\"" << c["items"][i].get<std::string>() << "\"";
        out << "] selected " << c["selection"].dump();
    }
    if (c.contains("param"))
        out << " (" << c["param"].get<std::string>() << ")";
    if (!c["enabled"].get<bool>())
        out << " disabled";
    if (!c["visible"].get<bool>())
        out << " hidden";
    if (c.contains("outside"))
        out << " outside";
    out << "\n";
}

} // namespace

json DumpWindowJson(HWND root) {
    Window* w = WindowFromHandle(root);
    // An unknown handle gives JSON null, which DumpWindowText turns into an empty string; a window
    // without dialogs gives an empty "dialogs" array instead.
    if (!w)
        return nullptr;
    if (w->kind == ControlKind::Dialog)
        return json{{"dialogs", json::array({dialogJson(*w)})}};
    json panels = json::array();
    for (const auto& c : w->children)
        if (c->kind == ControlKind::Dialog)
            panels.push_back(dialogJson(*c));
    return json{{"dialogs", panels}};
}

std::string DumpWindowText(HWND root) {
    json j = DumpWindowJson(root);
    std::ostringstream out;
    if (j.is_null())
        return "";
    for (const json& d : j["dialogs"]) {
        if (d.contains("row"))
            out << "[" << d["row"].get<int>() << "] " << d["title"].get<std::string>() << " ("
                << (d["open"].get<bool>() ? "open" : "closed") << ", dialog " << d["id"].get<int>()
                << ")\n";
        else
            out << d["title"].get<std::string>() << " (dialog " << d["id"].get<int>() << ")\n";
        for (const json& c : d["controls"])
            controlText(out, c);
    }
    return out.str();
}
