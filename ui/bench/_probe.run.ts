import { it } from "vitest";
import { launchBrowser } from "../e2e/browser";
import { servePages } from "../e2e/server";
it("probe", async () => {
const server = await servePages("/work/wt/uiperf/ui/dist-test");
const b = await launchBrowser();
const page = await b.context.newPage();
await page.addInitScript(`window.__m=[];new MutationObserver(rs=>{for(const r of rs){const t=r.target.nodeType===1?r.target:r.target.parentElement; window.__m.push(r.type+" "+(t?.className||t?.tagName)+" "+(r.attributeName||""))}}).observe(document,{attributes:true,characterData:true,childList:true,subtree:true});`);
await page.goto(server.origin + "/?scenario=" + (process.env.SC ?? "standalone_on_air"));
await page.waitForSelector(".meters");
await page.waitForTimeout(2000);
await page.evaluate(() => (window as any).__m = []);
await page.waitForTimeout(3000);
const m: string[] = await page.evaluate(() => (window as any).__m);
const c = new Map<string, number>(); for (const x of m) c.set(x, (c.get(x) ?? 0) + 1);
console.log([...c].sort((a, b) => b[1] - a[1]).slice(0, 30));
await b.close(); await server.close();
});
