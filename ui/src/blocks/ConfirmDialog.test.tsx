import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

function Harness({ busy = false, onConfirm = () => {} }: { busy?: boolean; onConfirm?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => setOpen(true)}>Open</button>
      <ConfirmDialog
        open={open}
        danger
        busy={busy}
        title="Stop?"
        body="It stops."
        confirmLabel="Stop now"
        cancelLabel="Cancel"
        onConfirm={onConfirm}
        onCancel={() => setOpen(false)}
      />
    </>
  );
}

function openFrom() {
  const opener = screen.getByRole("button", { name: "Open" });
  opener.focus();
  fireEvent.click(opener);
  return opener;
}

describe("ConfirmDialog", () => {
  afterEach(cleanup);

  it("is a modal alert dialog that starts on Cancel", () => {
    render(<Harness />);
    openFrom();
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(document.getElementById(dialog.getAttribute("aria-labelledby")!)!.textContent).toBe("Stop?");
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)!.textContent).toBe("It stops.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Cancel" }));
  });

  it.each<[string, (dialog: HTMLElement) => void]>([
    ["Escape", (dialog) => fireEvent.keyDown(dialog, { key: "Escape" })],
    ["the backdrop", (dialog) => fireEvent.mouseDown(dialog.parentElement!)],
    ["Cancel", () => fireEvent.click(screen.getByRole("button", { name: "Cancel" }))],
  ])("%s cancels and gives the focus back", (_name, cancel) => {
    render(<Harness />);
    const opener = openFrom();
    cancel(screen.getByRole("alertdialog"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it("a press inside the panel does not cancel", () => {
    render(<Harness />);
    openFrom();
    fireEvent.mouseDown(screen.getByText("It stops."));
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it("Tab and Shift+Tab cycle through the panel's buttons", () => {
    render(<Harness />);
    openFrom();
    const [cancel, confirm] = [
      screen.getByRole("button", { name: "Cancel" }),
      screen.getByRole("button", { name: "Stop now" }),
    ];
    const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey });
    tab();
    expect(document.activeElement).toBe(confirm);
    tab();
    expect(document.activeElement).toBe(cancel);
    tab(true);
    expect(document.activeElement).toBe(confirm);
  });

  it("busy disables both buttons and Tab stays in the panel", () => {
    const onConfirm = vi.fn();
    render(<Harness busy onConfirm={onConfirm} />);
    openFrom();
    const buttons = screen.getAllByRole("button").filter((b) => b.closest(".dialog-panel"));
    expect(buttons.every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
    fireEvent.keyDown(screen.getByRole("alertdialog"), { key: "Tab" });
    expect(screen.getByRole("alertdialog").contains(document.activeElement)).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Stop now" }));
    expect(onConfirm).not.toHaveBeenCalled();
  });
});
