// The mock's dashboard link commands; every change of the status is also sent as "cloud".
import { linkedStatus, linkingStatus, linkTimings, unlinkedStatus } from "./link";
import { fail, sleep, type Command, type MockProgram } from "./program";

// A code waiting for approval ends as the link scenario decides.
export function awaitApproval(p: MockProgram): void {
  if (p.linkEnding === "expired" || p.linkEnding === "denied") {
    const code = p.linkEnding === "expired" ? "link_expired" : "link_denied";
    p.setLinkTimer(linkTimings.refuse, () => p.setLink({ ...unlinkedStatus(p.link.mode), lastError: { code } }));
  } else {
    p.setLinkTimer(linkTimings.approve, () => p.setLink(linkedStatus(p.link.mode, Date.now())));
  }
}

export function linkCommands(p: MockProgram): Record<string, Command> {
  return {
    cloud_status: () => p.link,

    cloud_link_start: async () => {
      if (p.link.mode !== "standalone") fail("not_standalone");
      if (p.link.state === "linked") fail("already_linked");
      if (p.link.state === "linking") return p.link;
      await sleep(linkTimings.answer);
      if (p.linkEnding === "unavailable") fail("cloud_unavailable");
      p.setLink(linkingStatus(p.link.mode, Date.now()));
      awaitApproval(p);
      return p.link;
    },

    cloud_link_cancel: () => {
      p.clearLinkTimer();
      if (p.link.state === "linking") p.setLink(unlinkedStatus(p.link.mode));
      return p.link;
    },

    cloud_unlink: async () => {
      p.clearLinkTimer();
      await sleep(linkTimings.unlink);
      p.setLink(unlinkedStatus(p.link.mode));
      return p.link;
    },
  };
}
