#pragma once

#include "PluginPlainTextEditor/PluginPlainTextEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// A searchable browser over a flat list of items with categories, laid over
// its parent: a rounded panel with a search field and a close button in its
// header, the categories ("All" first) on the left, the items on the right,
// a details area describing the selected (or hovered) item and a footer with
// an Open button, an optional action button and a "Manage..." menu of actions.
// Two accessory areas (in the header and at the bottom) are left free for a
// derived class, which places its components there after calling resized().
//
// The browser knows nothing of what its items are: whoever opens it (with
// configure) gives the texts and options, the items, the current item's id
// and four callbacks: what opening an item does, which actions exist for the
// selected item, what an action does, and what happens on closing. Opening an
// item or running an action closes the browser first (onClose runs), then
// calls onOpen or onAction through copies, so a callback may reopen it.
//
// Threads: message thread only.
class PluginCatalogBrowser : public juce::Component
{
public:
    struct Item
    {
        juce::String id;          // handed to onOpen; never shown, never searched
        juce::String name;        // first line of the row
        juce::String group;       // second line; the category when category is empty
        juce::String category;    // the item's category when not empty
        juce::String info;        // appended to the second line after "  |  "
        juce::String description; // the details text (the name when empty)
        int categoryOrder = 0;    // sort key of the item's category
        bool isCurrent = false;   // drawn highlighted; set by setCurrentItemId
    };

    struct Category
    {
        juce::String name;
        int order = 0;
    };

    struct Action
    {
        juce::String id;
        juce::String label;
        bool enabled = true;
        bool requiresSelection = false; // enabled only while an item is selected
        bool separatorBefore = false;   // in the menu
        juce::String tooltip;           // of the footer button
    };

    struct Config
    {
        juce::String title;                          // the component name; "Catalog browser" when empty
        juce::String searchPlaceholder { "Search" }; // shown in the empty search field
        juce::String openButtonText { "Open" };
        juce::String emptyText { "No matching items" }; // details without an item
        bool openOnSingleClick = false;                 // a click opens; no Open button
        bool wrapSelection = false;                     // Up and Down wrap around the list ends
        bool dimBackground = true;                      // darkens everything behind the panel
        bool hoverPreview = false;                      // the item under the mouse is highlighted and described
        int categoryRowHeight = 24;
        int itemRowHeight = 36;
        int categoryListWidth = 154; // 0 or less: automatic
        int detailsHeight = 56;
        int headerAccessoryWidth = 0;  // 0 or less: none
        int bottomAccessoryHeight = 0; // 0 or less: none
        juce::String footerActionId;   // the action shown as the footer button; empty: none
    };

    using OpenCallback = std::function<void (const juce::String& itemId)>;
    using ActionsProvider = std::function<std::vector<Action> (const juce::String& selectedItemId)>;
    using ActionCallback = std::function<void (const Action& action, const juce::String& selectedItemId)>;
    using CloseCallback = std::function<void()>;

    PluginCatalogBrowser();
    ~PluginCatalogBrowser() override;

    // Opens the browser: takes the config, items and callbacks, clears the
    // search, selects "All" (unless the previous category still exists),
    // shows and lays out the browser and focuses the search field.
    void configure (Config config, std::vector<Item> items, const juce::String& currentItemId, OpenCallback onOpen,
                    ActionsProvider actionsProvider, ActionCallback onAction, CloseCallback onClose);
    // New items while open; the search text and the selected category (when it
    // still exists) stay.
    void setItems (std::vector<Item> items, const juce::String& currentItemId);
    // Marks the current item and selects its row (or none).
    void setCurrentItemId (const juce::String& id);
    // Where the panel goes; empty: centred automatically.
    void setPanelBounds (juce::Rectangle<int> bounds);

    // Hides the browser and forgets its callbacks; onClose runs once when it was visible.
    void closeBrowser();
    // Opens the selected item (closing first when asked); nothing without one.
    void activateSelectedItem (bool closeFirst);
    // Moves the item selection by step rows (wrapping when configured so).
    void moveSelection (int step);
    // Runs an action for the selected item after closing, when it is enabled
    // and has what it requires.
    void performAction (const Action& action);

    const Item* getFilteredItem (int row) const;
    const Item* getSelectedItem() const;
    // The hovered item while hover preview is on and a row is hovered, else the selected one.
    const Item* getPreviewItem() const;
    // The item's category, else its group, trimmed; "Uncategorized" when empty.
    static juce::String getItemCategory (const Item& item);
    juce::String getSelectedItemId() const;
    juce::String getSelectedCategoryName() const;
    // Selects the first listed row with that id, or deselects all rows.
    void selectItemById (const juce::String& id);

    // The "Manage..." menu for a list of actions: ids from 1 in list order,
    // the footer action left out, unavailable actions disabled.
    juce::PopupMenu createManageMenu (const std::vector<Action>& actions) const;

    const Config& getConfig() const noexcept { return config; }
    const std::vector<Category>& getCategories() const noexcept { return categories; }
    int getNumFilteredRows() const noexcept { return (int) filtered.size(); }
    int getSelectedCategory() const noexcept { return selectedCategory; }
    int getHoveredRow() const noexcept { return hoveredRow; }
    juce::Rectangle<int> getPanelArea() const noexcept { return panelArea; }
    juce::Rectangle<int> getDetailsArea() const noexcept { return detailsArea; }
    juce::Rectangle<int> getHeaderAccessoryArea() const noexcept { return headerAccessoryArea; }
    juce::Rectangle<int> getBottomAccessoryArea() const noexcept { return bottomAccessoryArea; }

    juce::TextEditor& getSearchField() noexcept { return searchField; }
    juce::ListBox& getCategoryList() noexcept { return categoryList; }
    juce::ListBox& getItemList() noexcept { return itemList; }
    juce::TextButton& getOpenButton() noexcept { return openButton; }
    juce::TextButton& getFooterButton() noexcept { return footerButton; }
    juce::TextButton& getManageButton() noexcept { return manageButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }

    void paint (juce::Graphics& g) override;
    void resized() override;
    // The search field's placeholder follows the theme's text colour.
    void lookAndFeelChanged() override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool keyPressed (const juce::KeyPress& key) override;

protected:
    // Computed by resized(); the accessory areas are empty when not configured.
    juce::Rectangle<int> panelArea, detailsArea, headerAccessoryArea, bottomAccessoryArea;

private:
    class CategoryListModel : public juce::ListBoxModel
    {
    public:
        explicit CategoryListModel (PluginCatalogBrowser& b) : browser (b) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemListModel : public juce::ListBoxModel
    {
    public:
        explicit ItemListModel (PluginCatalogBrowser& b) : browser (b) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& e) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent& e) override;
        void selectedRowsChanged (int lastRowSelected) override;
        void returnKeyPressed (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemHoverTracker : public juce::MouseListener
    {
    public:
        explicit ItemHoverTracker (PluginCatalogBrowser& b) : browser (b) {}
        void mouseMove (const juce::MouseEvent& e) override;
        void mouseExit (const juce::MouseEvent& e) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class SearchEditor : public PluginPlainTextEditor
    {
    public:
        explicit SearchEditor (PluginCatalogBrowser& b) : browser (b) {}
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        PluginCatalogBrowser& browser;
    };

    void rebuildCategories (const juce::String& previousCategory);
    void updateFilteredItems();
    void updateActionButtons();
    void showManageMenu();
    void runManageMenuResult (int result, const std::vector<Action>& actions);
    void performFooterAction();
    void setHoveredRow (int row);
    int findRowOf (const juce::String& id) const;
    std::vector<Action> currentActions() const;
    bool isActionAvailable (const Action& action) const;
    void paintDetails (juce::Graphics& g);
    void updatePlaceholder();

    Config config;
    OpenCallback onOpen;
    ActionsProvider actionsProvider;
    ActionCallback onAction;
    CloseCallback onClose;

    std::vector<Item> items;
    std::vector<Category> categories;
    std::vector<int> filtered; // indices into items, in item order
    juce::String currentItemId;
    int selectedCategory = 0;
    int hoveredRow = -1;
    juce::Rectangle<int> panelBounds;

    // The models outlive the lists that point to them.
    CategoryListModel categoryModel { *this };
    ItemListModel itemModel { *this };
    ItemHoverTracker hoverTracker { *this };

    SearchEditor searchField { *this };
    juce::ListBox categoryList { "Catalog categories", &categoryModel };
    juce::ListBox itemList { "Catalog items", &itemModel };
    juce::TextButton openButton { "Open" };
    juce::TextButton footerButton;
    juce::TextButton manageButton { "Manage..." };
    juce::TextButton closeButton;

    JUCE_DECLARE_NON_COPYABLE (PluginCatalogBrowser)
};
