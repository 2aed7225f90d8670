#include "LoudnessInterfaceManager/LoudnessInterfaceManager.h"

LoudnessInterfaceManager::LoudnessInterfaceManager (const LoudnessInterfaceLinks& links)
{
    storeInterfaceLinks (links.normalised());
    interfacesChanged();
}

void LoudnessInterfaceManager::setInterfaces (const LoudnessInterfaceLinks& links)
{
    interfacesAboutToChange();
    storeInterfaceLinks (links.normalised());
    interfacesChanged();
}

void LoudnessInterfaceManager::pushTo (LoudnessInterfaceObserver& observer, const LoudnessInterfaceLinks& links)
{
    observer.interfacesAboutToChange();
    observer.storeInterfaceLinks (links);
    observer.interfacesChanged();
}

void LoudnessInterfaceManager::interfacesChanged()
{
    const auto links = getInterfaceLinks();
    const PluginReadWriteLock::ScopedRead read (observerLock);

    for (auto* observer : observers)
        pushTo (*observer, links);
}

void LoudnessInterfaceManager::addObserver (LoudnessInterfaceObserver& observer)
{
    // The observer holds the set before anyone can see it listed.
    pushTo (observer, getInterfaceLinks());

    {
        const PluginReadWriteLock::ScopedWrite write (observerLock);
        observers.push_back (&observer);
    }

    observer.managerAttached (*this);
    observerAdded (observer);
}

void LoudnessInterfaceManager::removeObserver (LoudnessInterfaceObserver& observer)
{
    observerRemoved (observer);
    observer.managerDetached (*this);

    const PluginReadWriteLock::ScopedWrite write (observerLock);
    observers.remove (&observer);
}

int LoudnessInterfaceManager::getNumObserverEntries()
{
    const PluginReadWriteLock::ScopedRead read (observerLock);
    return static_cast<int> (observers.size());
}
