-- The shop: buys the small chip pack through the store. In the demo the store's answer is a
-- payment still to come (a deferred purchase), then the paid purchase, whose receipt goes to the
-- game server; once the server has credited the chips the purchase is finished and the store
-- forgets it. A purchase left unfinished by an earlier run is delivered again when the store opens,
-- and goes the same way.
local log = function(fmt, ...) print("[Shop] " .. fmt:format(...)) end
local pb = require "pb"
local SFSObject = CS.Sfs2X.Entities.Data.SFSObject
local PRODUCT = "chips_small"

local Shop = {}

function Shop.new(controller)
  return setmetatable({}, { __index = Shop })
end

local function declareProducts()
  local PT = CS.Engine.Purchasing.ProductType
  CS.IAPManager.AddProduct(CS.ProductDef.Create("chips_small", PT.Consumable):Add("GooglePlay", "com.quen.casino.chips_small"))
  CS.IAPManager.AddProduct(CS.ProductDef.Create("chips_big", PT.Consumable):Add("GooglePlay", "com.quen.casino.chips_big"))
end

-- OnInit runs again, for a new table, every time the window opens or closes: the button is
-- listened to once, for whichever table is the window's now.
local current, listening = nil, false

function Shop.OnInit(self, controller)
  self.controller = controller
  current = self
  if listening then return end
  listening = true
  self.buy:onClick("+", function()
    log("buy was clicked: purchasing %s", PRODUCT)
    local handed = CS.IAPManager.Instance:Purchase(PRODUCT, "demo")
    current.status.text = handed and "Waiting for the store" or "The store is closed"
  end)
end

function Shop.Done(self)
  if self.done then return end
  self.done = true
  log("closing the shop")
  self.controller:CloseWindow(nil)
end

function Shop.OnOpen(self, ...)
  IAPManager = {}
  function IAPManager.OnInitialized(_, items)
    log("the store is open: %s costs %s", PRODUCT, tostring(items[PRODUCT]))
    self.price.text = items[PRODUCT] or "Buy"
    -- Headless, the player's tap on the buy button is injected.
    CS.Engine.Coroutine.Start(function()
      coroutine.yield(0.25)
      if self.done then return end
      log("injecting a click on the buy button")
      CS.Engine.EventSystems.EventSystem.current:InjectClick({ x = 0, y = -200 })
    end)
  end
  function IAPManager.OnDeferredPurchase(_, t)
    log("the purchase of %s is pending: its payment has not come yet (purchasing: %s)", t.productId,
        tostring(CS.IAPManager.IsPurchasing))
    self.status.text = "Payment pending"
  end
  function IAPManager.OnPurchaseSuccess(_, t)
    log("the purchase of %s is paid (%s); sending it to the game server", t.productId, t.store)
    local o = SFSObject.NewInstance()
    o:PutUtfString("purchaseData", t.purchaseData or "")
    o:PutUtfString("dataSignature", t.dataSignature or "")
    self.product = t.productId
    CS.GameServiceClient_quen.Instance:SendExMessage("purchase", o, false)
  end
  function IAPManager.OnPurchaseFailed(_, t)
    log("the purchase of %s failed: %s", t.productId, t.reason)
    self:Done()
  end
  Demo.handlers.purchase = function(t)
    if (t.errorcode or 0) ~= 0 then
      log("the game server refused the purchase: %s", tostring(t.errormsg))
    else
      local change = pb.decode("CommonLongValueChange", t.data)
      log("the game server credited %d chips, %d in all; finishing the purchase", change.changeValue, change.finalValue)
      Demo.showChips(change.finalValue)
      CS.IAPManager.Instance:FinishTransaction(self.product)
    end
    self:Done()
  end
  declareProducts()
  CS.IAPManager.Initialize(false)
end

function Shop.OnClose(self)
  log("OnClose")
  if Demo.afterShop then Demo.afterShop() end
end

return Shop
