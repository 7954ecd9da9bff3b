#pragma once
// A board window for tests that need a whole board but care about a few calls only: every
// request is accepted and dropped; a test's fake overrides what it records.

#include "shell/mainwindow_children.h"

class QuietBoard : public IBoardWindow {
  public:
    void MarkNeeds() override {}
    void EnforceRegisterLimit() override {}
    void StartDisplay() override {}
    void StopDisplay() override {}
    void MaxMinReset() override {}
    void ChartToPowerBalanceScale() override {}
    int Theme() const override { return 1; }
    void SetTheme(int) override {}
    void ApplyTheme(int) override {}
    TPnlColor* Colors() override { return nullptr; }
    void ApplyThemeColours() override {}
    void ShowMaxMinPointersAtLimits() override {}
    void EndMaxMinPointersAtLimits() override {}
    void LoadSchemeFile(const QString&) override {}
    void SaveSchemeFile() override {}
    bool ConfirmLeaveScheme() override { return true; }
    void RemoveAllPanels() override {}
    void AddPanelAtCentre(int) override {}
    void BuildKindMenu() override {}
    bool PlotView() override { return false; }
    void RefreshAfterConnect() override {}
    void SetBoardVisible(bool) override {}
    void SetDestroying() override {}
    void SetSuspended(bool) override {}
    void SetFitToWindow(bool) override {}
};
