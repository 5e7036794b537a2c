// tree_dialogs.h: driving the folder tree of a shell dialog in a test: a
// click on an item as the user makes it, and the tree's message boxes
// answered from a script.
#pragma once

#include <QString>
#include <QTest>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <vector>

#include "shell/features/dir_tree.h"

// Clicks the item of `path` in the tree as the user would.
inline void ClickPath(CDirTreeCtrl *tree, const QString &path)
{
    CDirTreeBase::Item item = tree->SelectPath(path);
    ASSERT_TRUE(item) << path.toStdString();
    QTreeWidgetItem *w = CDirTreeCtrl::ItemOf(item);
    tree->scrollToItem(w);
    tree->setCurrentItem(nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(w).center());
    ASSERT_EQ(item, tree->SelectedItem());
}

// The tree's message boxes: each text is recorded in `asked` and answered
// with the next of `answers`, OK when none is left. Both outlive the boxes
// (until SetTreeMessageBox(nullptr)).
inline void AnswerTreeBoxes(std::vector<QString> *asked, std::vector<int> *answers)
{
    SetTreeMessageBox([asked, answers](QWidget *, const QString &text, const QString &, int) {
        asked->push_back(text);
        if (answers->empty())
            return (int)TREE_IDOK;
        int a = answers->front();
        answers->erase(answers->begin());
        return a;
    });
}
