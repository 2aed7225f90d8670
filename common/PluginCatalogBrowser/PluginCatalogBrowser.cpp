#include "PluginCatalogBrowser/PluginCatalogBrowser.h"

#include "PluginFonts/PluginFonts.h"

#include <algorithm>
#include <climits>

namespace
{
// The texts of the lists and details are drawn in the default typeface.
juce::Font defaultFont (float points, bool bold)
{
    auto font = juce::Font().withPointHeight (points);
    return bold ? font.withStyle (juce::Font::bold) : font;
}

// The group, then "  |  " and the info when there is any.
juce::String secondLine (const PluginCatalogBrowser::Item& item)
{
    if (item.info.isEmpty())
        return item.group;

    return item.group.isEmpty() ? item.info : item.group + "  |  " + item.info;
}
} // namespace

PluginCatalogBrowser::PluginCatalogBrowser()
{
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);
    setVisible (false);

    searchField.setMultiLine (false);
    searchField.setReturnKeyStartsNewLine (false);
    searchField.setSelectAllWhenFocused (true);
    searchField.onTextChange = [this] { updateFilteredItems(); };
    searchField.onReturnKey = [this] { activateSelectedItem (true); };
    searchField.onEscapeKey = [this] { closeBrowser(); };
    addAndMakeVisible (searchField);

    for (auto* list : { &categoryList, &itemList })
    {
        list->setMultipleSelectionEnabled (false);
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (list);
    }

    categoryList.setRowHeight (config.categoryRowHeight);
    itemList.setRowHeight (config.itemRowHeight);
    itemList.addMouseListener (&hoverTracker, true);

    openButton.onClick = [this] { activateSelectedItem (true); };
    addAndMakeVisible (openButton);

    footerButton.setComponentID ("footer-action");
    footerButton.onClick = [this] { performFooterAction(); };
    addChildComponent (footerButton);

    manageButton.onClick = [this] { showManageMenu(); };
    addAndMakeVisible (manageButton);

    closeButton.setButtonText (iconTagToGlyph ("<close>"));
    closeButton.getProperties().set ("themed", true);
    closeButton.getProperties().set ("symbolic", true);
    closeButton.setTooltip ("Close browser");
    closeButton.onClick = [this] { closeBrowser(); };
    addAndMakeVisible (closeButton);
}

PluginCatalogBrowser::~PluginCatalogBrowser()
{
    itemList.removeMouseListener (&hoverTracker);
}

//==============================================================================
void PluginCatalogBrowser::configure (Config newConfig, std::vector<Item> newItems, const juce::String& currentId,
                                      OpenCallback open, ActionsProvider provider, ActionCallback action,
                                      CloseCallback close)
{
    config = std::move (newConfig);
    onOpen = std::move (open);
    actionsProvider = std::move (provider);
    onAction = std::move (action);
    onClose = std::move (close);

    setName (config.title.isNotEmpty() ? config.title : juce::String ("Catalog browser"));
    updatePlaceholder();
    openButton.setButtonText (config.openButtonText);
    openButton.setVisible (onOpen != nullptr && ! config.openOnSingleClick);
    manageButton.setVisible (actionsProvider != nullptr);
    categoryList.setRowHeight (config.categoryRowHeight);
    itemList.setRowHeight (config.itemRowHeight);

    searchField.setText ({}, false); // also clears its undo history
    selectedCategory = 0;
    hoveredRow = -1;

    setItems (std::move (newItems), currentId);

    setVisible (true);
    toFront (false);
    resized();
    searchField.grabKeyboardFocus();
    searchField.selectAll();
    repaint();
}

void PluginCatalogBrowser::updatePlaceholder()
{
    searchField.setTextToShowWhenEmpty (config.searchPlaceholder, findColour (juce::TextEditor::textColourId).withAlpha (0.55f));
}

void PluginCatalogBrowser::lookAndFeelChanged()
{
    updatePlaceholder();
}

void PluginCatalogBrowser::setItems (std::vector<Item> newItems, const juce::String& currentId)
{
    const auto previous = getSelectedCategoryName();
    items = std::move (newItems);
    currentItemId = currentId;
    rebuildCategories (previous);
    updateFilteredItems();
}

void PluginCatalogBrowser::rebuildCategories (const juce::String& previousCategory)
{
    categories.assign (1, { "All", INT_MIN });

    for (const auto& item : items)
    {
        const auto label = getItemCategory (item);
        const auto found = std::find_if (categories.begin() + 1, categories.end(),
                                         [&label] (const Category& c) { return c.name == label; });

        if (found == categories.end())
            categories.push_back ({ label, item.categoryOrder });
        else
            found->order = std::min (found->order, item.categoryOrder);
    }

    std::stable_sort (categories.begin() + 1, categories.end(), [] (const Category& a, const Category& b) {
        if (a.order != b.order)
            return a.order < b.order;

        return a.name.compareIgnoreCase (b.name) < 0;
    });

    selectedCategory = 0;

    for (size_t i = 0; i < categories.size(); ++i)
    {
        if (categories[i].name == previousCategory)
        {
            selectedCategory = (int) i;
            break;
        }
    }

    categoryList.updateContent();
    categoryList.selectRow (selectedCategory);
}

void PluginCatalogBrowser::updateFilteredItems()
{
    const auto wanted = selectedCategory > 0 ? getSelectedCategoryName() : juce::String();
    const auto query = searchField.getText().trim().toLowerCase();

    filtered.clear();
    hoveredRow = -1;

    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];

        if (wanted.isNotEmpty() && getItemCategory (item) != wanted)
            continue;

        if (query.isNotEmpty())
        {
            // Every text the user sees, never the id.
            const auto text = (item.name + " " + item.group + " " + item.category + " " + item.info + " " + item.description)
                                  .toLowerCase();

            if (! text.contains (query))
                continue;
        }

        filtered.push_back ((int) i);
    }

    itemList.updateContent();
    const int currentRow = findRowOf (currentItemId);

    if (currentRow >= 0)
        itemList.selectRow (currentRow);
    else
        itemList.deselectAllRows();

    if (itemList.getSelectedRow() < 0 && ! filtered.empty())
        itemList.selectRow (0);

    updateActionButtons();
}

void PluginCatalogBrowser::setCurrentItemId (const juce::String& id)
{
    currentItemId = id;

    for (auto& item : items)
        item.isCurrent = item.id == id;

    selectItemById (id);
    updateActionButtons();
    itemList.repaint();
}

void PluginCatalogBrowser::setPanelBounds (juce::Rectangle<int> bounds)
{
    if (bounds == panelBounds)
        return;

    panelBounds = bounds;
    resized();
    repaint();
}

//==============================================================================
std::vector<PluginCatalogBrowser::Action> PluginCatalogBrowser::currentActions() const
{
    if (actionsProvider == nullptr)
        return {};

    return actionsProvider (getSelectedItemId());
}

bool PluginCatalogBrowser::isActionAvailable (const Action& action) const
{
    return action.enabled && (! action.requiresSelection || getSelectedItem() != nullptr);
}

void PluginCatalogBrowser::updateActionButtons()
{
    const auto* selected = getSelectedItem();
    const auto actions = currentActions();
    const auto& footerId = config.footerActionId;

    const Action* footer = nullptr;

    if (footerId.isNotEmpty())
        for (const auto& a : actions)
            if (a.id == footerId)
            {
                footer = &a;
                break;
            }

    const bool manageVisible = actionsProvider != nullptr
                               && (footerId.isEmpty() || std::any_of (actions.begin(), actions.end(), [&footerId] (const Action& a) { return a.id != footerId; }));
    const bool manageEnabled = std::any_of (actions.begin(), actions.end(), [this, &footerId] (const Action& a) {
        return (footerId.isEmpty() || a.id != footerId) && isActionAvailable (a);
    });

    const bool layoutChanged = footerButton.isVisible() != (footer != nullptr)
                               || footerButton.getButtonText() != (footer != nullptr ? footer->label : juce::String())
                               || manageButton.isVisible() != manageVisible;

    openButton.setEnabled (selected != nullptr && onOpen != nullptr);

    footerButton.setVisible (footer != nullptr);
    footerButton.setButtonText (footer != nullptr ? footer->label : juce::String());
    footerButton.setTooltip (footer != nullptr ? footer->tooltip : juce::String());
    footerButton.setEnabled (footer != nullptr && isActionAvailable (*footer) && onAction != nullptr);

    manageButton.setVisible (manageVisible);
    manageButton.setEnabled (manageEnabled);

    if (layoutChanged)
        resized();

    repaint (detailsArea);
}

juce::PopupMenu PluginCatalogBrowser::createManageMenu (const std::vector<Action>& actions) const
{
    juce::PopupMenu menu;

    for (size_t k = 0; k < actions.size(); ++k)
    {
        const auto& action = actions[k];

        if (config.footerActionId.isNotEmpty() && action.id == config.footerActionId)
            continue;

        if (action.separatorBefore)
            menu.addSeparator();

        menu.addItem ((int) k + 1, action.label, isActionAvailable (action), false);
    }

    return menu;
}

void PluginCatalogBrowser::showManageMenu()
{
    const auto actions = currentActions();
    auto menu = createManageMenu (actions);

    // Asynchronous: a modal loop inside a host's event handling can re-enter
    // the host; the choice arrives the same way.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&manageButton),
                        [safe = SafePointer<PluginCatalogBrowser> (this), actions] (int result) {
                            if (safe != nullptr)
                                safe->runManageMenuResult (result, actions);
                        });
}

void PluginCatalogBrowser::runManageMenuResult (int result, const std::vector<Action>& actions)
{
    if (result >= 1 && result <= (int) actions.size())
        performAction (actions[(size_t) result - 1]);
}

void PluginCatalogBrowser::performFooterAction()
{
    if (actionsProvider == nullptr)
        return;

    for (const auto& action : currentActions())
    {
        if (action.id == config.footerActionId)
        {
            performAction (action);
            return;
        }
    }
}

void PluginCatalogBrowser::performAction (const Action& action)
{
    if (! isActionAvailable (action) || onAction == nullptr)
        return;

    const auto id = getSelectedItemId();
    const auto callback = onAction;
    const auto chosen = action;
    closeBrowser();
    callback (chosen, id);
}

void PluginCatalogBrowser::activateSelectedItem (bool closeFirst)
{
    const auto id = getSelectedItemId();

    if (id.isEmpty() || onOpen == nullptr)
        return;

    const auto callback = onOpen;

    if (closeFirst)
        closeBrowser();

    callback (id);
}

void PluginCatalogBrowser::closeBrowser()
{
    const bool wasVisible = isVisible();
    auto close = std::move (onClose);
    onClose = nullptr;
    setVisible (false);
    onOpen = nullptr;
    actionsProvider = nullptr;
    onAction = nullptr;

    if (wasVisible && close != nullptr)
        close();
}

void PluginCatalogBrowser::moveSelection (int step)
{
    const int count = (int) filtered.size();

    if (count == 0)
        return;

    const int current = std::max (0, itemList.getSelectedRow());
    int target = current + step;
    target = config.wrapSelection ? ((target % count) + count) % count : juce::jlimit (0, count - 1, target);
    itemList.selectRow (target);
    itemList.scrollToEnsureRowIsOnscreen (target);
}

//==============================================================================
const PluginCatalogBrowser::Item* PluginCatalogBrowser::getFilteredItem (int row) const
{
    if (row < 0 || row >= (int) filtered.size())
        return nullptr;

    return &items[(size_t) filtered[(size_t) row]];
}

const PluginCatalogBrowser::Item* PluginCatalogBrowser::getSelectedItem() const
{
    return getFilteredItem (itemList.getSelectedRow());
}

const PluginCatalogBrowser::Item* PluginCatalogBrowser::getPreviewItem() const
{
    if (config.hoverPreview)
        if (const auto* hovered = getFilteredItem (hoveredRow))
            return hovered;

    return getSelectedItem();
}

juce::String PluginCatalogBrowser::getItemCategory (const Item& item)
{
    const auto label = (item.category.isNotEmpty() ? item.category : item.group).trim();
    return label.isEmpty() ? juce::String ("Uncategorized") : label;
}

juce::String PluginCatalogBrowser::getSelectedItemId() const
{
    const auto* item = getSelectedItem();
    return item != nullptr ? item->id : juce::String();
}

juce::String PluginCatalogBrowser::getSelectedCategoryName() const
{
    if (selectedCategory < 0 || selectedCategory >= (int) categories.size())
        return {};

    return categories[(size_t) selectedCategory].name;
}

int PluginCatalogBrowser::findRowOf (const juce::String& id) const
{
    for (size_t row = 0; row < filtered.size(); ++row)
        if (items[(size_t) filtered[row]].id == id)
            return (int) row;

    return -1;
}

void PluginCatalogBrowser::selectItemById (const juce::String& id)
{
    const int row = findRowOf (id);

    if (row >= 0)
        itemList.selectRow (row);
    else
        itemList.deselectAllRows();
}

void PluginCatalogBrowser::setHoveredRow (int row)
{
    if (row == hoveredRow)
        return;

    hoveredRow = row;
    updateActionButtons();
    itemList.repaint();
}

//==============================================================================
void PluginCatalogBrowser::mouseDown (const juce::MouseEvent& e)
{
    if (! panelArea.contains (e.getPosition()))
        closeBrowser();
}

bool PluginCatalogBrowser::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        closeBrowser();
        return true;
    }

    if (key == juce::KeyPress::returnKey)
    {
        activateSelectedItem (true);
        return true;
    }

    return false;
}

bool PluginCatalogBrowser::SearchEditor::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        browser.closeBrowser();
        return true;
    }

    if (key == juce::KeyPress::upKey)
    {
        browser.moveSelection (-1);
        return true;
    }

    if (key == juce::KeyPress::downKey)
    {
        browser.moveSelection (1);
        return true;
    }

    return PluginPlainTextEditor::keyPressed (key);
}

//==============================================================================
int PluginCatalogBrowser::CategoryListModel::getNumRows()
{
    return (int) browser.categories.size();
}

void PluginCatalogBrowser::CategoryListModel::selectedRowsChanged (int lastRowSelected)
{
    if (lastRowSelected < 0 || lastRowSelected == browser.selectedCategory)
        return;

    browser.selectedCategory = lastRowSelected;
    browser.updateFilteredItems();
}

int PluginCatalogBrowser::ItemListModel::getNumRows()
{
    return (int) browser.filtered.size();
}

void PluginCatalogBrowser::ItemListModel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    browser.itemList.selectRow (row);

    if (browser.config.openOnSingleClick)
        browser.activateSelectedItem (true);
}

void PluginCatalogBrowser::ItemListModel::listBoxItemDoubleClicked (int, const juce::MouseEvent&)
{
    browser.activateSelectedItem (true);
}

void PluginCatalogBrowser::ItemListModel::selectedRowsChanged (int)
{
    browser.updateActionButtons();
}

void PluginCatalogBrowser::ItemListModel::returnKeyPressed (int)
{
    browser.activateSelectedItem (true);
}

void PluginCatalogBrowser::ItemHoverTracker::mouseMove (const juce::MouseEvent& e)
{
    auto& list = browser.itemList;
    const int row = list.getRowContainingPosition (e.getEventRelativeTo (&list).getPosition().x,
                                                   e.getEventRelativeTo (&list).getPosition().y);
    const bool listed = row >= 0 && row < (int) browser.filtered.size();
    browser.setHoveredRow (browser.config.hoverPreview && listed ? row : -1);
}

void PluginCatalogBrowser::ItemHoverTracker::mouseExit (const juce::MouseEvent& e)
{
    auto& list = browser.itemList;

    if (! list.getLocalBounds().contains (e.getEventRelativeTo (&list).getPosition()))
        browser.setHoveredRow (-1);
}

//==============================================================================
void PluginCatalogBrowser::resized()
{
    const auto local = getLocalBounds();

    if (panelBounds.getWidth() >= 1 && panelBounds.getHeight() >= 1)
    {
        panelArea = panelBounds;
    }
    else
    {
        const int availW = std::max (local.getWidth() - 48, 0), availH = std::max (local.getHeight() - 48, 0);
        const int panelW = local.getWidth() <= 667 ? availW : 620;
        const int panelH = local.getHeight() <= 437 ? availH : 390;
        panelArea = { local.getX() + 24 + availW / 2 - panelW / 2, local.getY() + 24 + availH / 2 - panelH / 2, panelW, panelH };
    }

    const int left = panelArea.getX() + 8, top = panelArea.getY() + 8;
    const int width = std::max (panelArea.getWidth() - 16, 0), height = std::max (panelArea.getHeight() - 16, 0);

    // Header: search field, accessory, close button.
    const int closeW = std::min (28, width), headerH = std::min (26, height);
    closeButton.setBounds (left + width - closeW, top, closeW, headerH);
    int room = width - closeW;
    room -= std::min (6, room);

    if (config.headerAccessoryWidth > 0)
    {
        const int aw = std::min (config.headerAccessoryWidth, room);
        headerAccessoryArea = { left + room - aw, top, aw, headerH };
        room -= aw;
        room -= std::min (6, room);
    }
    else
    {
        headerAccessoryArea = {};
    }

    searchField.setBounds (left, top, room, headerH);

    const int gap = std::min (8, height - headerH);
    const int bodyY = top + headerH + gap;
    int bodyH = height - headerH - gap;

    if (config.bottomAccessoryHeight > 0)
    {
        const int bh = std::min (config.bottomAccessoryHeight, bodyH);
        bottomAccessoryArea = { left, top + height - bh, width, bh };
        bodyH -= bh;
        bodyH -= std::min (6, bodyH);
    }
    else
    {
        bottomAccessoryArea = {};
    }

    // Footer row, buttons from the right: Open, footer action, "Manage...".
    juce::TextButton* const footerRow[] = { &openButton, &footerButton, &manageButton };
    const bool anyFooter = std::any_of (std::begin (footerRow), std::end (footerRow), [] (auto* b) { return b->isVisible(); });

    if (anyFooter)
    {
        int rowY, rowH;

        if (bodyH >= 26)
        {
            rowY = bodyY + bodyH - 26;
            rowH = 26;
            bodyH -= 26;
            bodyH -= std::min (6, bodyH);
        }
        else
        {
            rowY = bodyY;
            rowH = bodyH;
            bodyH = 0;
        }

        int footerRoom = width;

        for (auto* button : footerRow)
        {
            if (! button->isVisible())
            {
                button->setBounds ({});
                continue;
            }

            const int bw = std::min (measureSymbolicButtonTextWidth (*button), footerRoom);
            button->setBounds (left + footerRoom - bw, rowY, bw, rowH);
            footerRoom -= bw;
            footerRoom -= std::min (8, footerRoom);
        }
    }
    else
    {
        for (auto* button : footerRow)
            button->setBounds ({});
    }

    const int dh = std::min (config.detailsHeight, bodyH);
    detailsArea = { left, bodyY + bodyH - dh, width, dh };
    bodyH -= dh;
    bodyH -= std::min (6, bodyH);

    int catW = config.categoryListWidth > 0 ? config.categoryListWidth : (width <= 483 ? 120 : std::min (width / 4, 170));
    catW = std::min (catW, width);
    categoryList.setBounds (left, bodyY, catW, bodyH);
    const int listGap = std::min (8, width - catW);
    itemList.setBounds (left + catW + listGap, bodyY, width - catW - listGap, bodyH);
}

void PluginCatalogBrowser::paint (juce::Graphics& g)
{
    if (config.dimBackground)
        g.fillAll (juce::Colours::black.withAlpha (0.58f));

    auto background = findColour (juce::ComboBox::backgroundColourId);
    const auto text = findColour (juce::ComboBox::textColourId);
    auto outline = findColour (juce::ComboBox::outlineColourId);

    if (background.isTransparent())
        background = juce::Colours::black.withAlpha (0.94f);

    if (outline.isTransparent())
        outline = text.withAlpha (0.7f);

    const auto p = panelArea.toFloat();
    g.setColour (juce::Colours::black.withAlpha (0.32f));
    g.fillRoundedRectangle (p.translated (0.0f, 2.0f), 6.0f);
    g.setColour (background.withAlpha (0.98f));
    g.fillRoundedRectangle (p, 6.0f);
    g.setColour (outline.withAlpha (0.96f));
    g.drawRoundedRectangle ({ p.getX() + 0.75f, p.getY() + 0.75f, std::max (p.getWidth() - 1.5f, 0.0f), std::max (p.getHeight() - 1.5f, 0.0f) },
                            6.0f, 1.5f);
    g.setColour (text.withAlpha (0.24f));
    g.drawRoundedRectangle ({ p.getX() + 2.0f, p.getY() + 2.0f, std::max (p.getWidth() - 4.0f, 0.0f), std::max (p.getHeight() - 4.0f, 0.0f) },
                            4.0f, 1.0f);

    paintDetails (g);
}

void PluginCatalogBrowser::paintDetails (juce::Graphics& g)
{
    const auto d = detailsArea;

    if (d.isEmpty())
        return;

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (d);

    const juce::Rectangle<int> t (d.getX() + 8, d.getY() + 3, std::max (d.getWidth() - 16, 0), std::max (d.getHeight() - 6, 0));
    g.setColour (findColour (juce::ComboBox::textColourId).withAlpha (0.9f));
    g.setFont (defaultFont (13.0f, false));

    if (const auto* item = getPreviewItem())
    {
        const int lh = std::min (t.getHeight(), 14);
        g.drawFittedText (secondLine (*item), t.withHeight (lh), juce::Justification::topLeft, 1);
        g.drawFittedText (item->description.isNotEmpty() ? item->description : item->name,
                          t.withTrimmedTop (lh), juce::Justification::topLeft, 3);
    }
    else
    {
        g.drawFittedText (config.emptyText, t, juce::Justification::centredLeft, 1);
    }
}

void PluginCatalogBrowser::ItemListModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    const auto* item = browser.getFilteredItem (row);

    if (item == nullptr)
        return;

    auto accent = browser.findColour (juce::ListBox::textColourId);

    if (accent.isTransparent())
        accent = browser.findColour (juce::ComboBox::textColourId);

    const bool hovered = browser.config.hoverPreview && row == browser.hoveredRow;
    const float alpha = selected ? 0.2f : item->isCurrent ? (hovered ? 0.14f : 0.11f)
                                      : hovered           ? 0.14f
                                                          : 0.0f;

    if (alpha > 0.0f)
    {
        g.setColour (accent.withAlpha (alpha));
        g.fillRoundedRectangle ({ 2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f }, 4.0f);
    }

    const int l1 = std::min (std::max (h - 6, 0), 17);
    g.setColour (item->isCurrent ? accent : accent.withAlpha (0.92f));
    g.setFont (defaultFont (13.5f, item->isCurrent));
    g.drawText (item->name, juce::Rectangle<int> (8, 3, std::max (w - 16, 0), l1), juce::Justification::centredLeft, true);

    g.setColour (accent.withAlpha (0.58f));
    g.setFont (defaultFont (11.0f, false));
    g.drawText (secondLine (*item), juce::Rectangle<int> (8, l1 + 3, std::max (w - 16, 0), std::max (h - 6, 0) - l1),
                juce::Justification::centredLeft, true);
}

void PluginCatalogBrowser::CategoryListModel::paintListBoxItem (int row, juce::Graphics& g, int w, int h, bool selected)
{
    if (row < 0 || row >= (int) browser.categories.size())
        return;

    auto accent = browser.findColour (juce::ListBox::textColourId);

    if (accent.isTransparent())
        accent = browser.findColour (juce::ComboBox::textColourId);

    if (selected)
    {
        g.setColour (accent.withAlpha (0.18f));
        g.fillRoundedRectangle ({ 2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f }, 4.0f);
    }

    g.setColour (selected ? accent : accent.withAlpha (0.82f));
    g.setFont (defaultFont (13.0f, selected));
    g.drawText (browser.categories[(size_t) row].name, juce::Rectangle<int> (8, 0, w - 12, h), juce::Justification::centredLeft, true);
}
